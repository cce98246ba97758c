// Marks the program puts on text: generated text under review, the author's edits of it, and the
// selection a rewrite instruction is about. Each is a span recognised by one class of its list.
import { Mark } from '@tiptap/core';

function classMark(name: string, written: string, recognisedBy: string) {
    return Mark.create({
        name,
        // Typing at the edge of generated text is the author's, not the model's.
        inclusive: false,
        parseHTML() {
            return [
                {
                    tag: 'span',
                    getAttrs: (element) => (element.classList.contains(recognisedBy) ? {} : false),
                },
            ];
        },
        renderHTML() {
            return ['span', { class: written }, 0];
        },
    });
}

export const AI_GENERATED_CLASS = 'bg-purple-500/20 border-b-2 border-purple-500';
export const USER_EDITED_CLASS = 'bg-blue-500/20 border-b-2 border-blue-500';
export const SELECTION_HIGHLIGHT_CLASS = 'bg-theme-primary/20';

export const AIGenerated = classMark('aiGenerated', AI_GENERATED_CLASS, 'bg-purple-500/20');
export const UserEdited = classMark('userEdited', USER_EDITED_CLASS, 'bg-blue-500/20');
export const SelectionHighlight = classMark('selectionHighlight', SELECTION_HIGHLIGHT_CLASS, 'bg-theme-primary/20');

export const REVIEW_MARKS = ['aiGenerated', 'userEdited', 'selectionHighlight'] as const;
