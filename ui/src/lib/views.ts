// The ids the frame switches between, and where the active view is kept between starts.

export const VIEW_IDS = [
    'summary',
    'chapters',
    'characters',
    'setting',
    'timeline',
    'research',
    'settings',
    'help',
    'brainstorm',
] as const;
export type ViewId = (typeof VIEW_IDS)[number];

export const ACTIVE_VIEW_STORAGE_KEY = 'velmora_active_view';
export const DEFAULT_VIEW: ViewId = 'chapters';

export const SETTINGS_CATEGORY_IDS = ['general', 'appearance', 'editor', 'ai', 'lore', 'backup'] as const;
export type SettingsCategory = (typeof SETTINGS_CATEGORY_IDS)[number];
export type HelpCategory = 'shortcuts';
export const SUMMARY_SECTION_IDS = ['details', 'history', 'import', 'export'] as const;
export type SummarySection = (typeof SUMMARY_SECTION_IDS)[number];

/** The stored view when it is one the frame knows; anything else starts at the default view. */
export function storedView(): ViewId {
    const stored = localStorage.getItem(ACTIVE_VIEW_STORAGE_KEY);
    return (VIEW_IDS as readonly (string | null)[]).includes(stored) ? (stored as ViewId) : DEFAULT_VIEW;
}

/** The window event that switches to the AI settings (no payload). */
