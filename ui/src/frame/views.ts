// The ids the frame switches between, and where the active view is kept between starts.

export type ViewId =
    | 'summary'
    | 'chapters'
    | 'characters'
    | 'setting'
    | 'timeline'
    | 'research'
    | 'settings'
    | 'help'
    | 'brainstorm';

export const ACTIVE_VIEW_STORAGE_KEY = 'velmora_active_view';
export const DEFAULT_VIEW: ViewId = 'chapters';

export type SummarySection = 'details' | 'history' | 'export' | 'import';
export type SettingsCategory = 'general' | 'appearance' | 'editor' | 'ai' | 'lore' | 'backup';
export type HelpCategory = 'shortcuts';

/** Any stored text is used unchanged; a view nobody knows simply shows nothing. */
export function storedView(): string {
    return localStorage.getItem(ACTIVE_VIEW_STORAGE_KEY) ?? DEFAULT_VIEW;
}
