import { isMacPlatform } from '../../lib/platform';

export interface ShortcutRow {
    keys: string[];
    /** The translation key of the row's description. */
    descriptionKey: string;
}

export interface ShortcutGroup {
    /** The translation key of the group's name. */
    nameKey: string;
    shortcuts: ShortcutRow[];
}

/** The table shown by the shortcuts dialog and the help view; "Mod" becomes ⌘ or Ctrl. */
export function shortcutGroups(mac = isMacPlatform()): ShortcutGroup[] {
    const mod = mac ? '⌘' : 'Ctrl';
    const row = (descriptionKey: string, ...keys: string[]): ShortcutRow => ({
        keys: keys.map((k) => (k === 'Mod' ? mod : k)),
        descriptionKey,
    });
    return [
        {
            nameKey: 'help.groups.chapters',
            shortcuts: [
                row('help.rows.createChapter', 'Mod', 'N'),
                row('help.rows.deleteChapter', 'Mod', 'W'),
                row('help.rows.renameChapter', 'F2'),
            ],
        },
        {
            nameKey: 'help.groups.navigation',
            shortcuts: [
                row('help.rows.previousChapter', 'Mod', '↑'),
                row('help.rows.nextChapter', 'Mod', '↓'),
                row('help.rows.jumpToChapter', 'Mod', '1-9'),
            ],
        },
        {
            nameKey: 'help.groups.editor',
            shortcuts: [
                row('help.rows.bold', 'Mod', 'B'),
                row('help.rows.italic', 'Mod', 'I'),
                row('help.rows.underline', 'Mod', 'U'),
                row('help.rows.undo', 'Mod', 'Z'),
                row('help.rows.redo', 'Mod', 'Shift', 'Z'),
            ],
        },
        {
            nameKey: 'help.groups.application',
            shortcuts: [
                row('help.rows.openSettings', 'Mod', ','),
                row('help.rows.toggleFocusMode', 'Mod', 'Shift', 'F'),
                row('help.rows.showShortcuts', 'Mod', '/'),
            ],
        },
        {
            nameKey: 'help.groups.ai',
            shortcuts: [
                row('help.rows.continueWriting', 'Mod', 'J'),
                row('help.rows.rewriteSelection', 'Mod', 'Alt', 'K'),
                row('help.rows.keepChanges', 'Mod', 'Enter'),
                row('help.rows.discardChanges', 'Mod', 'Shift', '⌫'),
                row('help.rows.tryAgain', 'Mod', 'R'),
            ],
        },
    ];
}
