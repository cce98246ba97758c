// Where the generated text of one request sits in the document. Pieces go at its end; the author's
// own edits meanwhile move it through the transactions' mappings, so a piece always lands where
// the text it continues now is, whatever was typed or formatted before it.
import type { Editor } from '@tiptap/core';
import type { Node as ProseMirrorNode } from '@tiptap/pm/model';
import { Selection, TextSelection, type Transaction } from '@tiptap/pm/state';

import { needsJoiningSpace } from './joinSpace';
import { looksLikeMarkup, parseModelHtml, splitModelText } from './modelText';

export const GENERATED_META = 'velmoraGenerated';

/** Where no frame is drawn, waiting pieces go in after this long. */
const FRAME_FALLBACK_MS = 100;

export type SelectionAfter = 'cursor-at-end' | 'select-range';

export class GeneratedText {
    from: number;
    to: number;
    text = '';
    private held = '';
    /** Pieces that arrived while a frame was pending. */
    private queued: string[] = [];
    private frame: { cancel(): void } | null = null;
    private readonly stopTracking: () => void;
    /** Until the first text arrives: whether it still has to be joined to the text before it. */
    private joinPending: boolean;

    /** `joinToTextBefore`: the text continues the text before `start`, a space between them if needed. */
    constructor(
        private readonly editor: Editor,
        start: number,
        private readonly after: SelectionAfter,
        joinToTextBefore = false,
    ) {
        this.joinPending = joinToTextBefore;
        this.from = start;
        this.to = start;
        // The steps plug-ins append (regrouping the sections, the trailing paragraph) move the range
        // too, also after the transactions that wrote it.
        const track = ({ transaction, appendedTransactions }: { transaction: Transaction; appendedTransactions: Transaction[] }) => {
            for (const tr of [transaction, ...appendedTransactions]) {
                if (!tr.docChanged || tr.getMeta(GENERATED_META)) continue;
                // Text typed at the start stays before the generated range, at its end after it.
                this.from = tr.mapping.map(this.from, 1);
                this.to = Math.max(this.from, tr.mapping.map(this.to, -1));
            }
        };
        editor.on('transaction', track);
        this.stopTracking = () => editor.off('transaction', track);
    }

    /**
     * Takes one piece. The first after a quiet spell goes in at once; those arriving while a frame is
     * pending wait for it and go in together, so a fast stream costs one transaction, one layout and
     * one scroll per frame instead of one per piece (in a long chapter each costs several ms).
     */
    insert(piece: string): void {
        if (this.editor.isDestroyed) return;
        if (this.frame) {
            this.queued.push(piece);
            return;
        }
        this.apply([piece]);
        this.frame = nextFrame(() => this.onFrame());
    }

    private onFrame(): void {
        this.frame = null;
        if (this.queued.length === 0) return;
        this.flushQueued();
        this.frame = nextFrame(() => this.onFrame());
    }

    private flushQueued(): void {
        const pieces = this.queued;
        this.queued = [];
        if (pieces.length && !this.editor.isDestroyed) this.apply(pieces);
    }

    /**
     * Inserts the pieces, in order, at the end of the range and marks the whole range as generated.
     * Runs of text between breaks go in as one step: a long queue stays a short transaction.
     */
    private apply(pieces: string[]): void {
        const { state } = this.editor;
        const { schema } = state;
        const tr = state.tr;
        const mark = schema.marks.aiGenerated!.create();
        let at = Math.min(this.to, tr.doc.content.size);
        let text = '';
        // Where the steps made since `stepsBefore` (none, for markup cleaned to nothing) put `start`.
        const movedBy = (start: number, stepsBefore: number) => tr.mapping.slice(stepsBefore).map(start, 1);
        const writeText = () => {
            if (!text) return;
            const start = at;
            const steps = tr.steps.length;
            if (!tr.doc.resolve(at).parent.inlineContent) {
                tr.insert(at, schema.nodes.paragraph!.create(null, schema.text(text, [mark])));
                // The end of the new paragraph's text, also when a section was made around it.
                at = Selection.near(tr.doc.resolve(movedBy(start, steps)), -1).head;
            } else {
                tr.insert(at, schema.text(text, [mark]));
                at = movedBy(start, steps);
            }
            text = '';
        };

        for (const piece of pieces) {
            this.text += piece;
            if (this.joinPending && piece) {
                this.joinPending = false;
                if (needsJoiningSpace(textBeforeIn(tr.doc, at), firstTextOf(piece))) text = ' ';
            }
            if (looksLikeMarkup(piece)) {
                writeText();
                const start = at;
                const steps = tr.steps.length;
                tr.replace(at, at, parseModelHtml(schema, this.held + piece));
                this.held = '';
                at = movedBy(start, steps);
                continue;
            }
            const { parts, held } = splitModelText(this.held, piece);
            this.held = held;
            for (const part of parts) {
                if (part.kind === 'text') {
                    text += part.text;
                    continue;
                }
                writeText();
                const start = at;
                const steps = tr.steps.length;
                if (part.kind === 'break') tr.insert(at, schema.nodes.hardBreak!.create());
                else tr.split(at);
                at = movedBy(start, steps);
            }
        }
        writeText();

        const from = Math.min(tr.mapping.map(this.from, -1), at);
        this.from = from;
        this.to = at;
        if (at > from) tr.addMark(from, at, mark);
        tr.setSelection(
            this.after === 'cursor-at-end' ? TextSelection.create(tr.doc, at) : TextSelection.create(tr.doc, from, at),
        );
        tr.setMeta(GENERATED_META, true);
        this.editor.view.dispatch(tr.scrollIntoView());
    }

    /** Ends the tracking; pieces still waiting for their frame go in first. */
    stop(): void {
        if (this.frame) this.frame.cancel();
        this.frame = null;
        this.flushQueued();
        this.stopTracking();
    }
}

/** The text of the block before `at` (empty between blocks); a line break counts as one. */
function textBeforeIn(doc: ProseMirrorNode, at: number): string {
    const $at = doc.resolve(at);
    if (!$at.parent.inlineContent) return '';
    return doc.textBetween($at.start(), at, '\n', '\n');
}

/** The text a piece starts with, its markup left out. */
function firstTextOf(piece: string): string {
    return looksLikeMarkup(piece) ? piece.replace(/<[^>]*>/g, '') : piece;
}

/**
 * Runs `then` at the next frame, or after a short wait where no frame comes (a hidden window draws
 * none), whichever is first.
 */
function nextFrame(then: () => void): { cancel(): void } {
    let done = false;
    const run = () => {
        if (done) return;
        done = true;
        if (frame !== null) cancelAnimationFrame(frame);
        clearTimeout(timer);
        then();
    };
    const frame = typeof requestAnimationFrame === 'function' ? requestAnimationFrame(run) : null;
    const timer = setTimeout(run, FRAME_FALLBACK_MS);
    return {
        cancel: () => {
            done = true;
            if (frame !== null) cancelAnimationFrame(frame);
            clearTimeout(timer);
        },
    };
}
