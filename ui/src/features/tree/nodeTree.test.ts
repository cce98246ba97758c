import { describe, expect, it } from 'vitest';

import { node } from '../../test/nodes';
import {
    ancestorIds,
    buildNodeTree,
    dropMove,
    indentMove,
    outdentMove,
    subtreeIds,
    visibleRows,
    wordBadge,
    type TreeEntry,
} from './nodeTree';

/** The tree as nested ids, for comparing shapes at a glance. */
function shape(entries: TreeEntry[]): unknown[] {
    return entries.map((e) => (e.children.length ? { [e.id]: shape(e.children) } : e.id));
}

describe('buildNodeTree', () => {
    it.each([
        { name: 'empty list', nodes: [], expected: [] },
        {
            name: 'roots and children sorted by index, ties in list order',
            nodes: [node('c', null, 2), node('a', null, 0), node('x', 'a', 1), node('b', null, 0), node('y', 'a', 0)],
            expected: [{ a: ['y', 'x'] }, 'b', 'c'],
        },
        {
            name: 'a child listed before its parent',
            nodes: [node('s', 'c', 0), node('c', null, 0)],
            expected: [{ c: ['s'] }],
        },
        {
            name: 'a node whose parent is missing (a filtered character) is a root',
            nodes: [node('s', 'character-1', 1), node('c', null, 0)],
            expected: ['c', 's'],
        },
        {
            name: 'a parent loop does not lose its members',
            nodes: [node('p', 'q', 0), node('q', 'p', 1), node('r', null, 2)],
            expected: [{ p: ['q'] }, 'r'],
        },
    ])('$name', ({ nodes, expected }) => {
        expect(shape(buildNodeTree(nodes))).toEqual(expected);
    });

    it('leaves the input list untouched and gives the same tree for the same list', () => {
        const nodes = [node('b', null, 1), node('a', null, 0)];
        const copy = structuredClone(nodes);
        expect(buildNodeTree(nodes)).toEqual(buildNodeTree(nodes));
        expect(nodes).toEqual(copy);
    });
});

// a (0) ─ a1 (0) ─ a1x (0)
//        └ a2 (1)
// b (1)
// c (2)
const BOOK = [
    node('a', null, 0),
    node('a1', 'a', 0),
    node('a2', 'a', 1),
    node('a1x', 'a1', 0),
    node('b', null, 1),
    node('c', null, 2),
];
const rowsOf = (expanded: string[]) => visibleRows(buildNodeTree(BOOK), new Set(expanded));

describe('visible rows', () => {
    it('show the children of expanded entries only, one level deeper', () => {
        const rows = rowsOf(['a', 'a1x']).map((r) => `${r.entry.id}@${r.depth}`);
        expect(rows).toEqual(['a@0', 'a1@1', 'a2@1', 'b@0', 'c@0']);
        expect(rowsOf(['a', 'a1']).map((r) => r.entry.id)).toEqual(['a', 'a1', 'a1x', 'a2', 'b', 'c']);
    });
});

describe('moves', () => {
    it.each([
        { name: 'no target', target: null, expected: { kind: 'none' } },
        { name: 'onto itself', target: 'a', expected: { kind: 'none' } },
        { name: 'a hidden target', target: 'a1x', expanded: ['a'], expected: { kind: 'none' } },
        {
            name: 'onto a top-level row',
            dragged: 'a2',
            target: 'b',
            expected: { kind: 'move', move: { nodeId: 'a2', newParentId: null, newOrderIndex: 1 } },
        },
        {
            name: 'onto the first row of another parent',
            dragged: 'c',
            target: 'a1',
            expected: { kind: 'move', move: { nodeId: 'c', newParentId: 'a', newOrderIndex: 0 } },
        },
        { name: 'onto its own child', target: 'a1', expected: { kind: 'refused' } },
        { name: 'onto its own grandchild', target: 'a1x', expanded: ['a', 'a1'], expected: { kind: 'refused' } },
    ])('drop $name', ({ dragged = 'a', target, expanded = ['a'], expected }) => {
        expect(dropMove(rowsOf(expanded), dragged, target)).toEqual(expected);
    });

    it.each([
        { name: 'the first row does nothing', id: 'a', expanded: [], expected: null },
        {
            name: 'the second of two top-level rows becomes the first one’s last child',
            id: 'b',
            expanded: [],
            expected: { nodeId: 'b', newParentId: 'a', newOrderIndex: 2 },
        },
        {
            name: 'under a row without children it becomes child 0',
            id: 'c',
            expanded: [],
            expected: { nodeId: 'c', newParentId: 'b', newOrderIndex: 0 },
        },
        {
            name: 'the row above may be deeper than the row',
            id: 'b',
            expanded: ['a'],
            expected: { nodeId: 'b', newParentId: 'a2', newOrderIndex: 0 },
        },
    ])('indent: $name', ({ id, expanded, expected }) => {
        expect(indentMove(rowsOf(expanded), id)).toEqual(expected);
    });

    it('indent counts past gaps in the children’s indices', () => {
        const gappy = [node('p', null, 0), node('k1', 'p', 0), node('k2', 'p', 7), node('q', null, 1)];
        const rows = visibleRows(buildNodeTree(gappy), new Set());
        expect(indentMove(rows, 'q')).toEqual({ nodeId: 'q', newParentId: 'p', newOrderIndex: 8 });
    });

    it('outdent places a node after its parent, one level up; a top-level node stays', () => {
        const book = [node('ch', null, 2), node('sc', 'ch', 0), node('deep', 'sc', 4)];
        expect(outdentMove(book, 'sc')).toEqual({ nodeId: 'sc', newParentId: null, newOrderIndex: 3 });
        expect(outdentMove(book, 'deep')).toEqual({ nodeId: 'deep', newParentId: 'ch', newOrderIndex: 1 });
        expect(outdentMove(book, 'ch')).toBeNull();
    });
});

describe('subtrees and ancestors', () => {
    it('collect a node with everything below it, and the chain above, loops included', () => {
        expect([...subtreeIds(BOOK, 'a')].sort()).toEqual(['a', 'a1', 'a1x', 'a2']);
        expect([...subtreeIds(BOOK, 'b')]).toEqual(['b']);
        expect(ancestorIds(BOOK, 'a1x')).toEqual(['a1', 'a']);
        const loop = [node('p', 'q', 0), node('q', 'p', 0)];
        expect(ancestorIds(loop, 'p')).toEqual(['q']);
        expect([...subtreeIds(loop, 'p')].sort()).toEqual(['p', 'q']);
    });
});

describe('word badge', () => {
    it.each([
        [0, null],
        [-3, null],
        [null, null],
        [1, '1'],
        [999, '999'],
        [1000, '1.0k'],
        [1234, '1.2k'],
        [12_345, '12.3k'],
    ])('%s words show %s', (count, badge) => {
        expect(wordBadge(count)).toBe(badge);
    });
});
