// Find marks: every occurrence of the term, case ignored, inside one text run (a match never spans a
// change of formatting). Only the blocks on screen and a margin around them are marked: a new term
// marks those, scrolling past the margin marks the blocks that come into it, and an edit re-reads
// only the blocks it touched. Finding and typing in a long chapter cost what they cost in
// a short one. Where nothing is laid out (no screen to measure) the whole text is marked.
import { Extension } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet, type EditorView } from '@tiptap/pm/view';

import { blockCount } from './sections';

export const SEARCH_MATCH_CLASS =
    'bg-yellow-400/30 border-b border-yellow-500/50 text-theme-text-primary z-10 box-border font-medium';
export const MIN_TERM_LENGTH = 2;
/** Blocks marked beyond each edge of the screen. */
export const MARGIN_BLOCKS = 20;

export const searchHighlightKey = new PluginKey<SearchState>('searchHighlight');

/** The document positions whose matches are marked; null: all of them. */
type Span = [number, number] | null;

interface SearchState {
    term: string;
    pattern: RegExp | null;
    span: Span;
    decorations: DecorationSet;
}

/** What a transaction asks of the marks: a new term, and the span to mark (null: everything). */
interface SearchMeta {
    term?: string;
    span?: Span;
}

/** Each of . * + ? ^ $ { } ( ) | [ ] \ stands for itself. */
export function escapeRegExp(text: string): string {
    return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

export function searchPattern(term: string): RegExp | null {
    return term.length < MIN_TERM_LENGTH ? null : new RegExp(escapeRegExp(term), 'gi');
}

/** The matches inside [from, to) of the document, as inline decorations. */
function matchesBetween(doc: PMNode, pattern: RegExp, from: number, to: number): Decoration[] {
    const found: Decoration[] = [];
    doc.nodesBetween(from, to, (node, pos) => {
        if (!node.isText) return true;
        const text = node.text ?? '';
        pattern.lastIndex = 0;
        for (let m = pattern.exec(text); m; m = pattern.exec(text)) {
            found.push(Decoration.inline(pos + m.index, pos + m.index + m[0].length, { class: SEARCH_MATCH_CLASS }));
        }
        return false;
    });
    return found;
}

/** The document's positions that the transaction's steps wrote, in the new document. */
function changedRanges(tr: Transaction): [number, number][] {
    const ranges: [number, number][] = [];
    tr.mapping.maps.forEach((map, index) => {
        const later = tr.mapping.slice(index + 1);
        map.forEach((_oldStart, _oldEnd, newStart, newEnd) => {
            ranges.push([later.map(newStart, -1), later.map(newEnd, 1)]);
        });
    });
    return ranges;
}

/** Widens a range to the blocks that hold it. */
function blockSpan(doc: PMNode, from: number, to: number): [number, number] {
    const size = doc.content.size;
    const start = doc.resolve(Math.max(0, Math.min(from, size)));
    const end = doc.resolve(Math.max(0, Math.min(to, size)));
    const spanFrom = start.depth >= 2 ? start.before(2) : start.pos;
    const spanTo = end.depth >= 2 ? end.after(2) : end.pos + (end.nodeAfter?.nodeSize ?? 0);
    return [Math.min(spanFrom, from), Math.max(spanTo, Math.min(to, size))];
}

function clampSpan(doc: PMNode, span: Span): [number, number] {
    const size = doc.content.size;
    return span ? [Math.max(0, Math.min(span[0], size)), Math.max(0, Math.min(span[1], size))] : [0, size];
}

function rebuild(doc: PMNode, term: string, span: Span): SearchState {
    const pattern = searchPattern(term);
    const [from, to] = clampSpan(doc, span);
    const decorations = pattern ? DecorationSet.create(doc, matchesBetween(doc, pattern, from, to)) : DecorationSet.empty;
    return { term, pattern, span, decorations };
}

function update(tr: Transaction, previous: SearchState): SearchState {
    const { pattern } = previous;
    if (!pattern) return previous;
    const span: Span = previous.span && [tr.mapping.map(previous.span[0], -1), tr.mapping.map(previous.span[1], 1)];
    const [markFrom, markTo] = clampSpan(tr.doc, span);
    let decorations = previous.decorations.map(tr.mapping, tr.doc);
    for (const [from, to] of changedRanges(tr)) {
        if (to < markFrom || from > markTo) continue;
        const [blockFrom, blockTo] = blockSpan(tr.doc, from, to);
        decorations = decorations.remove(decorations.find(blockFrom, blockTo));
        decorations = decorations.add(tr.doc, matchesBetween(tr.doc, pattern, blockFrom, blockTo));
    }
    return { ...previous, span, decorations };
}

function scrollParent(element: HTMLElement): HTMLElement | null {
    for (let at = element.parentElement; at; at = at.parentElement) {
        const overflow = getComputedStyle(at).overflowY;
        if (overflow === 'auto' || overflow === 'scroll') return at;
    }
    return null;
}

/**
 * The index of the first of `positions` (nodes standing one below the other) whose bottom edge lies
 * below `y`, found by halving: a few measured boxes instead of a hit test of the page. Null when a
 * node has no element to measure.
 */
function firstBelow(view: EditorView, positions: number[], y: number): number | null {
    let low = 0;
    let high = positions.length - 1;
    while (low < high) {
        const middle = (low + high) >> 1;
        const element = view.nodeDOM(positions[middle]!);
        if (!(element instanceof Element)) return null;
        if (element.getBoundingClientRect().bottom < y) low = middle + 1;
        else high = middle;
    }
    return low;
}

/**
 * The index among all blocks of the first block whose bottom edge lies below `y`: the section is
 * found first, so only boxes of the sections and of one section's blocks are measured (the blocks of
 * sections off screen are not laid out).
 */
function firstBlockBelow(view: EditorView, sectionStarts: number[], blocksBefore: number[], y: number): number | null {
    const sectionIndex = firstBelow(view, sectionStarts, y);
    if (sectionIndex === null) return null;
    const section = view.state.doc.child(sectionIndex);
    const positions: number[] = [];
    section.forEach((_block, offset) => positions.push(sectionStarts[sectionIndex]! + 1 + offset));
    const within = firstBelow(view, positions, y);
    return within === null ? null : blocksBefore[sectionIndex]! + within;
}

/** Where the block of the given index among all blocks starts. */
function blockPosition(doc: PMNode, sectionStarts: number[], blocksBefore: number[], index: number): number {
    let sectionIndex = 0;
    while (sectionIndex + 1 < blocksBefore.length && blocksBefore[sectionIndex + 1]! <= index) sectionIndex += 1;
    const $section = doc.resolve(sectionStarts[sectionIndex]! + 1);
    return $section.posAtIndex(index - blocksBefore[sectionIndex]!);
}

/**
 * The blocks on screen with the margin around them, as document positions; null when the view is
 * not laid out (nothing can be measured) or not shown.
 */
export function screenSpan(view: EditorView): [number, number] | null {
    try {
        const box = view.dom.getBoundingClientRect();
        const scroller = scrollParent(view.dom);
        const frame = scroller ? scroller.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
        const top = Math.max(box.top, frame.top);
        const bottom = Math.min(box.bottom, frame.bottom, window.innerHeight);
        if (box.width <= 0 || bottom <= top) return null;
        const { doc } = view.state;
        const sectionStarts: number[] = [];
        const blocksBefore: number[] = [];
        let blocks = 0;
        doc.forEach((section, pos) => {
            sectionStarts.push(pos);
            blocksBefore.push(blocks);
            blocks += section.childCount;
        });
        if (blocks === 0) return null;
        const first = firstBlockBelow(view, sectionStarts, blocksBefore, top + 1);
        const last = firstBlockBelow(view, sectionStarts, blocksBefore, bottom - 1);
        if (first === null || last === null) return null;
        const fromIndex = Math.max(0, first - MARGIN_BLOCKS);
        const toIndex = Math.min(blocks - 1, last + MARGIN_BLOCKS);
        const from = blockPosition(doc, sectionStarts, blocksBefore, fromIndex);
        const lastAt = blockPosition(doc, sectionStarts, blocksBefore, toIndex);
        const to = lastAt + doc.nodeAt(lastAt)!.nodeSize;
        return [from, to];
    } catch {
        return null;
    }
}

/** Whether the marked span holds everything now on screen. */
function covers(marked: Span, shown: [number, number] | null): boolean {
    if (!marked) return true;
    if (!shown) return false;
    return marked[0] <= shown[0] && marked[1] >= shown[1];
}

export interface SearchHighlightOptions {
    searchTerm: string;
}

export const SearchHighlight = Extension.create<SearchHighlightOptions, { term: string }>({
    name: 'searchHighlight',
    addOptions() {
        return { searchTerm: '' };
    },
    addStorage() {
        return { term: this.options.searchTerm };
    },
    addProseMirrorPlugins() {
        const storage = this.storage;
        return [
            new Plugin<SearchState>({
                key: searchHighlightKey,
                state: {
                    // A state made anew (a node opened) keeps the term the find bar holds. A long text
                    // is marked once its view has been laid out, from the screen.
                    init: (_config, state) =>
                        rebuild(state.doc, storage.term, blockCount(state.doc) > 2 * MARGIN_BLOCKS ? [0, 0] : null),
                    apply(tr, previous, _old, state) {
                        const asked = tr.getMeta(searchHighlightKey) as string | SearchMeta | undefined;
                        const meta: SearchMeta | undefined = typeof asked === 'string' ? { term: asked } : asked;
                        if (meta) {
                            if (meta.term !== undefined) storage.term = meta.term;
                            const span = meta.span !== undefined ? meta.span : previous.span;
                            return rebuild(state.doc, meta.term ?? previous.term, span);
                        }
                        return tr.docChanged ? update(tr, previous) : previous;
                    },
                },
                props: {
                    decorations: (state) => searchHighlightKey.getState(state)?.decorations ?? DecorationSet.empty,
                },
                view(editorView) {
                    let frame = 0;
                    let scroller: HTMLElement | null = null;
                    // Marks what is on screen when it is not marked yet.
                    const follow = () => {
                        frame = 0;
                        if (editorView.isDestroyed) return;
                        const state = searchHighlightKey.getState(editorView.state);
                        if (!state?.pattern) return;
                        const shown = screenSpan(editorView);
                        if (shown && !covers(state.span, shown))
                            editorView.dispatch(editorView.state.tr.setMeta(searchHighlightKey, { span: shown }));
                    };
                    const later = () => {
                        if (!frame) frame = requestAnimationFrame(follow);
                    };
                    const listen = () => {
                        const next = scrollParent(editorView.dom);
                        if (next === scroller) return;
                        scroller?.removeEventListener('scroll', later);
                        scroller = next;
                        scroller?.addEventListener('scroll', later, { passive: true });
                    };
                    window.addEventListener('resize', later);
                    return {
                        update(view) {
                            const now = searchHighlightKey.getState(view.state);
                            if (!now?.pattern) return;
                            listen();
                            // A long text just opened: nothing is marked until the screen is measured.
                            if (now.span && now.span[0] === now.span[1]) later();
                        },
                        destroy() {
                            if (frame) cancelAnimationFrame(frame);
                            scroller?.removeEventListener('scroll', later);
                            window.removeEventListener('resize', later);
                        },
                    };
                },
            }),
        ];
    },
});
