import { isMacPlatform } from './platform';

export interface ShortcutRow {
    keys: string[];
    description: string;
}

export interface ShortcutGroup {
    name: string;
    shortcuts: ShortcutRow[];
}

/** The table shown by the shortcuts dialog and the help view; "Mod" becomes ⌘ or Ctrl. */
export function shortcutGroups(mac = isMacPlatform()): ShortcutGroup[] {
    const mod = mac ? '⌘' : 'Ctrl';
    const row = (description: string, ...keys: string[]): ShortcutRow => ({
        keys: keys.map((k) => (k === 'Mod' ? mod : k)),
        description,
    });
    return [
        {
            name: 'Chapter Management',
            shortcuts: [
                row('Create new chapter', 'Mod', 'N'),
                row('Delete current chapter', 'Mod', 'W'),
                row('Rename current chapter', 'F2'),
            ],
        },
        {
            name: 'Navigation',
            shortcuts: [
                row('Previous chapter', 'Mod', '↑'),
                row('Next chapter', 'Mod', '↓'),
                row('Jump to chapter', 'Mod', '1-9'),
            ],
        },
        {
            name: 'Editor',
            shortcuts: [
                row('Bold', 'Mod', 'B'),
                row('Italic', 'Mod', 'I'),
                row('Underline', 'Mod', 'U'),
                row('Undo', 'Mod', 'Z'),
                row('Redo', 'Mod', 'Shift', 'Z'),
            ],
        },
        {
            name: 'Application',
            shortcuts: [
                row('Open settings', 'Mod', ','),
                row('Toggle focus mode', 'Mod', 'Shift', 'F'),
                row('Show keyboard shortcuts', 'Mod', '/'),
            ],
        },
        {
            name: 'AI Assistant',
            shortcuts: [
                row('Continue writing', 'Mod', 'J'),
                row('Rewrite selection', 'Mod', 'Alt', 'K'),
                row('Keep changes', 'Mod', 'Enter'),
                row('Discard changes', 'Mod', 'Shift', '⌫'),
                row('Try again', 'Mod', 'R'),
            ],
        },
    ];
}
