// Where the generated text of one request sits in the document. Pieces go at its end; the author's
// own edits meanwhile move it through the transactions' mappings, so a piece always lands where
// the text it continues now is, whatever was typed or formatted before it.
import type { Editor } from '@tiptap/core';
import { TextSelection, type Transaction } from '@tiptap/pm/state';

import { looksLikeMarkup, parseModelHtml, splitModelText } from './modelText';

export const GENERATED_META = 'velmoraGenerated';

export type SelectionAfter = 'cursor-at-end' | 'select-range';

export class GeneratedText {
    from: number;
    to: number;
    text = '';
    private held = '';
    private readonly stopTracking: () => void;

    constructor(
        private readonly editor: Editor,
        start: number,
        private readonly after: SelectionAfter,
    ) {
        this.from = start;
        this.to = start;
        const track = ({ transaction }: { transaction: Transaction }) => {
            if (!transaction.docChanged || transaction.getMeta(GENERATED_META)) return;
            // Text typed at the start stays before the generated range, at its end after it.
            this.from = transaction.mapping.map(this.from, 1);
            this.to = Math.max(this.from, transaction.mapping.map(this.to, -1));
        };
        editor.on('transaction', track);
        this.stopTracking = () => editor.off('transaction', track);
    }

    /** Inserts one piece at the end of the range and marks the whole range as generated. */
    insert(piece: string): void {
        const { editor } = this;
        if (editor.isDestroyed) return;
        this.text += piece;
        const { state } = editor;
        const { schema } = state;
        const mark = schema.marks.aiGenerated!.create();
        const tr = state.tr;
        let at = Math.min(this.to, tr.doc.content.size);

        if (looksLikeMarkup(piece)) {
            tr.replace(at, at, parseModelHtml(schema, this.held + piece));
            this.held = '';
            at = tr.mapping.map(at, 1);
        } else {
            const { parts, held } = splitModelText(this.held, piece);
            this.held = held;
            for (const part of parts) {
                const start = at;
                if (part.kind === 'text') {
                    if (!tr.doc.resolve(at).parent.inlineContent) {
                        tr.insert(at, schema.nodes.paragraph!.create(null, schema.text(part.text, [mark])));
                        at = tr.mapping.slice(tr.mapping.maps.length - 1).map(start, 1) - 1;
                        continue;
                    }
                    tr.insert(at, schema.text(part.text, [mark]));
                } else if (part.kind === 'break') {
                    tr.insert(at, schema.nodes.hardBreak!.create());
                } else {
                    tr.split(at);
                }
                at = tr.mapping.slice(tr.mapping.maps.length - 1).map(start, 1);
            }
        }
        const from = Math.min(tr.mapping.map(this.from, -1), at);
        this.from = from;
        this.to = at;
        if (at > from) tr.addMark(from, at, mark);
        tr.setSelection(
            this.after === 'cursor-at-end'
                ? TextSelection.create(tr.doc, at)
                : TextSelection.create(tr.doc, from, at),
        );
        tr.setMeta(GENERATED_META, true);
        editor.view.dispatch(tr.scrollIntoView());
    }

    /** The generated range's words (of the text that arrived). */
    stop(): void {
        this.stopTracking();
    }
}
