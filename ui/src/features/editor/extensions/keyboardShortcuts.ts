// Mod+Enter belongs to the AI actions, so it never splits a paragraph; Shift+Enter still breaks the
// line through the hard-break keys.
import { Extension } from '@tiptap/core';

export const KeyboardShortcuts = Extension.create({
    name: 'keyboardShortcuts',
    addKeyboardShortcuts() {
        return { 'Mod-Enter': () => true };
    },
});
