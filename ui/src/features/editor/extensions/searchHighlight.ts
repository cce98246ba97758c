// Find marks: every occurrence of the term, case ignored, inside one text run (a match never spans a
// change of formatting). A new term rebuilds the marks; an edit only re-reads the top-level blocks
// it touched, so typing in a long chapter costs the same as in a short one.
import { Extension } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, type Transaction } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';

export const SEARCH_MATCH_CLASS =
    'bg-yellow-400/30 border-b border-yellow-500/50 text-theme-text-primary z-10 box-border font-medium';
export const MIN_TERM_LENGTH = 2;

export const searchHighlightKey = new PluginKey<SearchState>('searchHighlight');

interface SearchState {
    term: string;
    pattern: RegExp | null;
    decorations: DecorationSet;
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

/** Widens a range to the top-level blocks that hold it. */
function topLevelSpan(doc: PMNode, from: number, to: number): [number, number] {
    const size = doc.content.size;
    const start = doc.resolve(Math.max(0, Math.min(from, size)));
    const end = doc.resolve(Math.max(0, Math.min(to, size)));
    const first = start.index(0);
    const last = Math.min(end.index(0), doc.childCount - 1);
    let spanFrom = start.posAtIndex(first, 0);
    let spanTo = end.posAtIndex(last, 0) + (last >= 0 && last < doc.childCount ? doc.child(last).nodeSize : 0);
    spanFrom = Math.min(spanFrom, from);
    spanTo = Math.max(spanTo, Math.min(to, size));
    return [spanFrom, spanTo];
}

function rebuild(doc: PMNode, term: string): SearchState {
    const pattern = searchPattern(term);
    const decorations = pattern
        ? DecorationSet.create(doc, matchesBetween(doc, pattern, 0, doc.content.size))
        : DecorationSet.empty;
    return { term, pattern, decorations };
}

function update(tr: Transaction, previous: SearchState): SearchState {
    const { pattern } = previous;
    if (!pattern) return previous;
    let decorations = previous.decorations.map(tr.mapping, tr.doc);
    for (const [from, to] of changedRanges(tr)) {
        const [spanFrom, spanTo] = topLevelSpan(tr.doc, from, to);
        decorations = decorations.remove(decorations.find(spanFrom, spanTo));
        decorations = decorations.add(tr.doc, matchesBetween(tr.doc, pattern, spanFrom, spanTo));
    }
    return { ...previous, decorations };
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
                    // A state made anew (a node opened) keeps the term the find bar holds.
                    init: (_config, state) => rebuild(state.doc, storage.term),
                    apply(tr, previous, _old, state) {
                        const term = tr.getMeta(searchHighlightKey) as string | undefined;
                        if (term !== undefined) {
                            storage.term = term;
                            return rebuild(state.doc, term);
                        }
                        return tr.docChanged ? update(tr, previous) : previous;
                    },
                },
                props: {
                    decorations: (state) => searchHighlightKey.getState(state)?.decorations ?? DecorationSet.empty,
                },
            }),
        ];
    },
});
