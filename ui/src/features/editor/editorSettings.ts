// The editor's look, shared by every editor of the page and the settings panel: one object in local
// storage, and a window "storage" event after each change so every user reloads it.
import { useCallback, useEffect, useRef, useState } from 'react';

export const EDITOR_SETTINGS_KEY = 'velmora_editor_settings';


export interface EditorSettings {
    fontSize: number;
    fontFamily: string;
    lineHeight: number;
    editorWidth: EditorWidth;
}

export const DEFAULT_EDITOR_SETTINGS: EditorSettings = {
    fontSize: 16,
    fontFamily: 'Inter',
    lineHeight: 1.6,
    editorWidth: 'medium',
};

export const FONT_SIZES = [12, 14, 16, 18, 20, 22, 24] as const;
export const FONT_FAMILIES = ['Inter', 'Merriweather', 'JetBrains Mono', 'Georgia', 'Courier New'] as const;
export const LINE_HEIGHTS = [1.4, 1.5, 1.6, 1.75, 2] as const;
export const EDITOR_WIDTHS = ['narrow', 'medium', 'wide', 'full'] as const;
export type EditorWidth = (typeof EDITOR_WIDTHS)[number];

/** Page width and the text column's limit for a width setting. */
export function widthLimits(width: EditorWidth): { page: string; column: string } {
    switch (width) {
        case 'narrow':
            return { page: '600px', column: '42rem' };
        case 'medium':
            return { page: '800px', column: '48rem' };
        case 'wide':
            return { page: '1000px', column: '64rem' };
        default:
            return { page: '100%', column: 'none' };
    }
}

function readSettings(failure: string): EditorSettings {
    try {
        const raw = localStorage.getItem(EDITOR_SETTINGS_KEY);
        if (!raw) return DEFAULT_EDITOR_SETTINGS;
        const stored: unknown = JSON.parse(raw);
        if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return DEFAULT_EDITOR_SETTINGS;
        const settings = { ...DEFAULT_EDITOR_SETTINGS, ...(stored as Partial<EditorSettings>) };
        // A stored width nobody knows reads as "full", once, here.
        const known = (EDITOR_WIDTHS as readonly unknown[]).includes(settings.editorWidth);
        return known ? settings : { ...settings, editorWidth: 'full' };
    } catch (error) {
        console.error(failure, error);
        return DEFAULT_EDITOR_SETTINGS;
    }
}

// Every mounted user of the settings hears of a change made through another.
const settingsListeners = new Set<(settings: EditorSettings) => void>();

export function useEditorSettings(): {
    settings: EditorSettings;
    updateSettings: (changes: Partial<EditorSettings>) => void;
} {
    const [settings, setSettings] = useState(() => readSettings('Failed to load editor settings:'));

    // Two changes before the next render each build on the one before.
    const current = useRef(settings);
    useEffect(() => {
        current.current = settings;
    }, [settings]);

    useEffect(() => {
        const hear = (next: EditorSettings) => {
            current.current = next;
            setSettings(next);
        };
        settingsListeners.add(hear);
        return () => {
            settingsListeners.delete(hear);
        };
    }, []);
    const updateSettings = useCallback((changes: Partial<EditorSettings>) => {
        const next = { ...current.current, ...changes };
        current.current = next;
        setSettings(next);
        for (const hear of [...settingsListeners]) hear(next);
        try {
            localStorage.setItem(EDITOR_SETTINGS_KEY, JSON.stringify(next));
        } catch (error) {
            console.error('Failed to save editor settings:', error);
        }
    }, []);

    return { settings, updateSettings };
}
