// A suggestion from the assistant: replace the first occurrence of its original text inside one
// text run, or insert it at the selection when no single run holds that text.
import type { Editor } from '@tiptap/core';

import type { SuggestedText } from '../../lib/editorSuggestions';
import { cleanModelHtml } from './ai/modelText';

export type SuggestionDetail = SuggestedText;

/** The range of the first text run holding `original`, or null. */
export function findInTextRun(editor: Editor, original: string): { from: number; to: number } | null {
    let found: { from: number; to: number } | null = null;
    editor.state.doc.descendants((node, pos) => {
        if (found) return false;
        if (!node.isText) return true;
        const at = (node.text ?? '').indexOf(original);
        if (at >= 0) found = { from: pos + at, to: pos + at + original.length };
        return false;
    });
    return found;
}

/** True when the editor took the suggestion. */
export function applySuggestion(editor: Editor, detail: SuggestionDetail): boolean {
    const { content, original } = detail;
    if (!content) return false;
    // The suggestion is model text: only cleaned formatting reaches the schema.
    const holder = document.createElement('div');
    holder.append(cleanModelHtml(content));
    const html = holder.innerHTML;
    const range = original ? findInTextRun(editor, original) : null;
    if (range) editor.chain().focus().insertContentAt(range, html).run();
    else editor.chain().focus().insertContent(html).run();
    return true;
}
