import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { toast } from 'sonner';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { Node } from '../../lib/records';
import { changeLanguage } from '../../lib/translations/i18n';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { node } from '../../test/nodes';
import { ChapterTree, type ChapterTreeHandle } from './ChapterTree';
import { notifyChange } from '../../lib/changes';
import { changeSpy } from '../../test/changes';

// Part One (0) ─ Arrival (0, 1234 words, final)
//              └ Storm (1)
// Part Two (1, 999 words, in_progress)
// plus a character and a lore entry, which the manuscript does not show
function manuscript(): Node[] {
    return [
        node('one', null, 0, { title: 'Part One' }),
        node('arrival', 'one', 0, { title: 'Arrival', word_count: 1234, status: 'final' }),
        node('storm', 'one', 1, { title: 'Storm', status: 'odd' }),
        node('two', null, 1, { title: 'Part Two', word_count: 999, status: 'in_progress' }),
        node('hero', null, 2, { title: 'Hero', type: 'character' }),
        node('castle', null, 3, { title: 'Castle', type: 'setting' }),
    ];
}

// The first render of a file pays for loading the drag-and-drop and icon modules; on a busy machine
// that alone can pass the default limit.
vi.setConfig({ testTimeout: 30_000 });

let bridge: FakeBridge;
let nodes: Node[];

beforeEach(() => {
    nodes = manuscript();
    bridge = installFakeBridge({
        get_nodes: () => structuredClone(nodes),
        update_node_title: ({ nodeId, title }) => {
            nodes = nodes.map((n) => (n.id === nodeId ? { ...n, title: String(title) } : n));
        },
        reorder_nodes: () => null,
        delete_node: ({ nodeId }) => {
            nodes = nodes.filter((n) => n.id !== nodeId && n.parent_id !== nodeId);
        },
    });
    vi.spyOn(toast, 'error').mockImplementation(() => 0);
    vi.spyOn(toast, 'success').mockImplementation(() => 0);
    vi.spyOn(console, 'error').mockImplementation(() => {});
});

function renderTree(props: Partial<Parameters<typeof ChapterTree>[0]> = {}) {
    const onSelectNode = vi.fn();
    // Renames and deletions are announced to every screen showing the nodes.
    const onRefresh = changeSpy('nodes');
    const onNodesDeleted = vi.fn();
    const handle: { current: ChapterTreeHandle | null } = { current: null };
    const view = render(
        <ChapterTree
            ref={handle}
            bookId="b1"
            onSelectNode={onSelectNode}
            onNodesDeleted={onNodesDeleted}
            {...props}
        />,
    );
    return { ...view, onSelectNode, onRefresh, onNodesDeleted, handle };
}

// Rows by their accessible name; role queries over the whole tree are slow in jsdom.
const rowElements = () => [...document.querySelectorAll<HTMLElement>('[role="tree"] [role="treeitem"]')];
const rowNames = () => rowElements().map((r) => r.getAttribute('aria-label'));
function row(name: string): HTMLElement {
    const found = rowElements().find((r) => r.getAttribute('aria-label') === name);
    if (!found) throw new Error(`no row "${name}" among ${rowNames().join(', ')}`);
    return found;
}

describe('manuscript tree', () => {
    it('shows the manuscript collapsed, without characters and lore, and opens and expands on a click', async () => {
        const { onSelectNode } = renderTree();
        await waitFor(() => expect(rowNames()).toEqual(['Part One', 'Part Two']));

        const two = row('Part Two');
        expect(within(two).getByText('999')).toHaveAttribute('title', '999 words');
        expect(within(two).getByTestId('status-dot')).toHaveAttribute('title', 'In Progress');
        expect(within(two).queryByRole('button', { name: 'Outdent (Move Left)' })).toBeNull();

        fireEvent.click(row('Part One'));
        expect(onSelectNode).toHaveBeenCalledWith(expect.objectContaining({ id: 'one' }));
        expect(rowNames()).toEqual(['Part One', 'Arrival', 'Storm', 'Part Two']);
        expect(row('Part One')).toHaveAttribute('aria-expanded', 'true');
        const arrival = row('Arrival');
        expect(arrival).toHaveAttribute('aria-level', '2');
        // Nested rows are indented by their depth; top-level rows keep the stylesheet's indent and no
        // style of their own, so that a long list's rows can share one computed style.
        expect(arrival.style.paddingLeft).toBe('20px');
        expect(row('Part Two')).not.toHaveAttribute('style');
        expect(within(arrival).getByText('1.2k')).toHaveAttribute('title', '1,234 words');
        expect(within(arrival).getByTestId('status-dot')).toHaveAttribute('title', 'Final');
        expect(within(row('Storm')).queryByTestId('status-dot')).toBeNull();

        // The chevron only toggles; a row without children opens without expanding anything.
        fireEvent.click(within(row('Part One')).getByRole('button', { name: 'Collapse' }));
        expect(rowNames()).toEqual(['Part One', 'Part Two']);
        expect(onSelectNode).toHaveBeenCalledTimes(1);
    });

    it('draws its rows again in a newly chosen language', async () => {
        renderTree();
        await waitFor(() => expect(rowNames()).toEqual(['Part One', 'Part Two']));
        try {
            await act(() => changeLanguage('de'));
            const two = row('Part Two');
            expect(within(two).getByText('999')).toHaveAttribute('title', '999 Wörter');
            expect(within(two).getByTestId('status-dot')).toHaveAttribute('title', 'In Arbeit');
            expect(within(two).getByRole('button', { name: 'Löschen' })).toBeInTheDocument();
            expect(within(row('Part One')).getByRole('button', { name: 'Aufklappen' })).toBeInTheDocument();
        } finally {
            await act(() => changeLanguage('en'));
        }
        expect(within(row('Part Two')).getByRole('button', { name: 'Delete' })).toBeInTheDocument();
    });

    it('loads another node type through its own command and says when there is nothing', async () => {
        bridge.on('get_nodes_by_type', () => []);
        renderTree({ nodeType: 'character' });
        expect(await screen.findByText('No chapters or scenes yet.')).toBeInTheDocument();
        expect(bridge.callsOf('get_nodes_by_type')).toEqual([{ bookId: 'b1', nodeType: 'character' }]);
        expect(bridge.callsOf('get_nodes')).toEqual([]);
    });

    it('keeps the rows it shows when a reload fails, and says so once', async () => {
        renderTree();
        await waitFor(() => expect(rowNames()).toHaveLength(2));
        bridge.on('get_nodes', () => {
            throw 'database is locked';
        });
        for (const trigger of [1, 2]) {
            act(() => notifyChange('nodes'));
            await waitFor(() => expect(bridge.callsOf('get_nodes')).toHaveLength(trigger + 1));
        }
        await act(async () => {});
        expect(rowNames()).toEqual(['Part One', 'Part Two']);
        expect(toast.error).toHaveBeenCalledTimes(1);
        expect(toast.error).toHaveBeenCalledWith('Could not load the manuscript: database is locked');
    });

    // Rows skip drawing when a reload brings the same values; each change below must still show.
    it.each([
        {
            name: 'a new title',
            change: { title: 'Part 2' },
            label: 'Part 2',
            check: (r: HTMLElement) => expect(r.querySelector('.tree-title')).toHaveTextContent('Part 2'),
        },
        {
            name: 'a new word count',
            change: { word_count: 1500 },
            label: 'Part Two',
            check: (r: HTMLElement) => expect(within(r).getByText('1.5k')).toHaveAttribute('title', '1,500 words'),
        },
        {
            name: 'a new status',
            change: { status: 'review' },
            label: 'Part Two',
            check: (r: HTMLElement) => expect(within(r).getByTestId('status-dot')).toHaveAttribute('title', 'Review'),
        },
        {
            name: 'a first child',
            child: true,
            label: 'Part Two',
            check: (r: HTMLElement) => expect(r.querySelector('.tree-chevron')).toHaveAttribute('aria-hidden', 'false'),
        },
    ])('shows $name after a reload', async ({ change, child, label, check }) => {
        renderTree();
        await waitFor(() => expect(rowNames()).toEqual(['Part One', 'Part Two']));
        nodes = nodes.map((n) => (n.id === 'two' ? { ...n, ...change } : n));
        if (child) nodes.push(node('epilogue', 'two', 0, { title: 'Epilogue' }));
        act(() => notifyChange('nodes'));
        // The reload answers later: a row whose name stays the same is already there before it.
        await waitFor(() => check(row(label)));
    });

    it('moves between rows with the arrow keys, opens with Enter and expands to the right', async () => {
        const { onSelectNode } = renderTree();
        await waitFor(() => expect(rowNames()).toHaveLength(2));
        const one = row('Part One');
        expect(one).toHaveAttribute('tabindex', '0');
        one.focus();
        fireEvent.keyDown(one, { key: 'ArrowRight' });
        expect(rowNames()).toHaveLength(4);
        fireEvent.keyDown(one, { key: 'ArrowDown' });
        expect(row('Arrival')).toHaveFocus();
        fireEvent.keyDown(row('Arrival'), { key: 'ArrowLeft' });
        expect(one).toHaveFocus();
        fireEvent.keyDown(one, { key: 'End' });
        fireEvent.keyDown(row('Part Two'), { key: 'Enter' });
        expect(onSelectNode).toHaveBeenCalledWith(expect.objectContaining({ id: 'two' }));
    });
});

describe('dragging a row', () => {
    // Rows out of sight are skipped by the stylesheet except while a row is dragged, when every row is
    // measured and moves.
    it('marks the tree while a row is picked up, until it is put down or the drag is cancelled', async () => {
        renderTree();
        await waitFor(() => expect(rowNames()).toHaveLength(2));
        const tree = screen.getByRole('tree');
        for (const end of ['Escape', 'Space']) {
            const one = row('Part One');
            one.focus();
            fireEvent.keyDown(one, { key: ' ', code: 'Space' });
            await waitFor(() => expect(tree).toHaveClass('is-dragging'));
            await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
            fireEvent.keyDown(document.activeElement ?? one, { key: end === 'Space' ? ' ' : end, code: end });
            await waitFor(() => expect(tree).not.toHaveClass('is-dragging'));
        }
    });
});

describe('renaming a row', () => {
    async function startRename(name: string) {
        const view = renderTree();
        await waitFor(() => expect(rowNames()).toHaveLength(2));
        fireEvent.doubleClick(row(name));
        const box = screen.getByRole('textbox', { name: 'Title' });
        return { ...view, box };
    }

    it('commits the trimmed title once on Enter (the blur that follows sends nothing more)', async () => {
        const { box, onRefresh } = await startRename('Part Two');
        fireEvent.change(box, { target: { value: '  The Return  ' } });
        fireEvent.keyDown(box, { key: 'Enter' });
        fireEvent.blur(box);
        await waitFor(() => expect(onRefresh).toHaveBeenCalledTimes(1));
        expect(bridge.callsOf('update_node_title')).toEqual([{ nodeId: 'two', title: 'The Return' }]);
        expect(row('The Return')).toBeInTheDocument();
    });

    it.each([
        { name: 'a blank title is refused before any call', key: 'Enter', value: '   ', toast: 'Chapter title cannot be empty' },
        { name: 'Escape gives the old title back', key: 'Escape', value: 'Other', toast: null },
        { name: 'an unchanged title sends nothing', key: 'Enter', value: 'Part Two', toast: null },
    ])('$name', async ({ key, value, toast: message }) => {
        const { box, onRefresh } = await startRename('Part Two');
        fireEvent.change(box, { target: { value } });
        fireEvent.keyDown(box, { key });
        await act(async () => {});
        expect(bridge.callsOf('update_node_title')).toEqual([]);
        expect(onRefresh).not.toHaveBeenCalled();
        expect(row('Part Two')).toBeInTheDocument();
        if (message) expect(toast.error).toHaveBeenCalledWith(message);
        else expect(toast.error).not.toHaveBeenCalled();
    });

    it('puts the old title back and shows the backend’s message when the rename fails', async () => {
        bridge.on('update_node_title', () => {
            throw 'Validation Error: title too long';
        });
        const { box, onRefresh } = await startRename('Part Two');
        fireEvent.change(box, { target: { value: 'New' } });
        fireEvent.blur(box);
        await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to rename: Validation Error: title too long'));
        expect(row('Part Two')).toBeInTheDocument();
        expect(onRefresh).not.toHaveBeenCalled();
    });

    it('renames the open node by its id through the handle, showing its row first', async () => {
        const { handle } = renderTree();
        await waitFor(() => expect(rowNames()).toHaveLength(2));
        act(() => handle.current?.renameNode('storm'));
        expect(screen.getByRole('textbox', { name: 'Title' })).toHaveValue('Storm');
        expect(rowNames()).toContain('Part One');
        expect(handle.current?.visibleNodes().map((n) => n.id)).toEqual(['one', 'arrival', 'storm', 'two']);
    });
});

describe('deleting a row', () => {
    it('asks first, then deletes the subtree and reports every id in it', async () => {
        const { onRefresh, onNodesDeleted } = renderTree();
        await waitFor(() => expect(rowNames()).toHaveLength(2));
        fireEvent.click(within(row('Part One')).getByRole('button', { name: 'Delete' }));
        const dialog = screen.getByRole('alertdialog', { name: 'Delete Chapter?' });
        expect(dialog).toHaveTextContent(
            'Are you sure you want to delete "Part One"? This will also delete all its children. This action cannot be undone.',
        );
        fireEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
        await waitFor(() => expect(onRefresh).toHaveBeenCalled());
        expect(bridge.callsOf('delete_node')).toEqual([{ nodeId: 'one' }]);
        expect(toast.success).toHaveBeenCalledWith('Deleted "Part One"');
        expect([...(onNodesDeleted.mock.calls[0]?.[0] as Set<string>)].sort()).toEqual(['arrival', 'one', 'storm']);
    });

    it('sends nothing when cancelled, and shows the error when the delete fails', async () => {
        bridge.on('delete_node', () => {
            throw 'disk I/O error';
        });
        const { onNodesDeleted, handle } = renderTree();
        await waitFor(() => expect(rowNames()).toHaveLength(2));
        act(() => handle.current?.deleteNode('two'));
        fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
        expect(bridge.callsOf('delete_node')).toEqual([]);

        act(() => handle.current?.deleteNode('two'));
        fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Delete' }));
        await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to delete: disk I/O error'));
        expect(onNodesDeleted).not.toHaveBeenCalled();
    });
});

describe('indent and outdent', () => {
    it('send one reorder each, expand the new parent and reload', async () => {
        renderTree();
        await waitFor(() => expect(rowNames()).toHaveLength(2));
        fireEvent.click(within(row('Part Two')).getByRole('button', { name: 'Indent (Move Right)' }));
        await waitFor(() => expect(bridge.callsOf('get_nodes')).toHaveLength(2));
        expect(bridge.callsOf('reorder_nodes')).toEqual([{ nodeId: 'two', newParentId: 'one', newOrderIndex: 2 }]);
        expect(row('Part One')).toHaveAttribute('aria-expanded', 'true');

        fireEvent.click(within(row('Storm')).getByRole('button', { name: 'Outdent (Move Left)' }));
        await waitFor(() => expect(bridge.callsOf('get_nodes')).toHaveLength(3));
        expect(bridge.callsOf('reorder_nodes')[1]).toEqual({ nodeId: 'storm', newParentId: null, newOrderIndex: 1 });
    });

    it('show the backend’s refusal of a move', async () => {
        bridge.on('reorder_nodes', () => {
            throw 'Validation Error: a node cannot be moved into itself or its descendants';
        });
        renderTree();
        await waitFor(() => expect(rowNames()).toHaveLength(2));
        fireEvent.click(within(row('Part Two')).getByRole('button', { name: 'Indent (Move Right)' }));
        await waitFor(() =>
            expect(toast.error).toHaveBeenCalledWith(
                'Failed to move: Validation Error: a node cannot be moved into itself or its descendants',
            ),
        );
    });
});
