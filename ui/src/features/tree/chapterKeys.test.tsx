import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import type { Node } from '../../lib/records';
import { useWorkspace } from '../../lib/workspace';
import { node } from '../../test/nodes';
import { book, renderApp } from '../../test/renderApp';
import { chapterToOpen, type ChapterStep } from './chapterKeys';

vi.setConfig({ testTimeout: 30_000 });

describe('which row a chapter key opens', () => {
    const rows = ['a', 'b', 'c'].map((id, i) => node(id, null, i));
    it.each([
        ['next', 'a', { kind: 'next' }, 'b'],
        ['next at the end', 'c', { kind: 'next' }, null],
        ['next with nothing open', null, { kind: 'next' }, 'a'],
        ['previous', 'b', { kind: 'previous' }, 'a'],
        ['previous at the top', 'a', { kind: 'previous' }, null],
        ['previous with a hidden node open', 'zz', { kind: 'previous' }, 'c'],
        ['the second', 'a', { kind: 'position', index: 1 }, 'b'],
        ['past the last', 'a', { kind: 'position', index: 8 }, null],
    ] as [string, string | null, ChapterStep, string | null][])('%s', (_name, open, step, expected) => {
        expect(chapterToOpen(rows, open, step)?.id ?? null).toBe(expected);
    });
});

describe('chapter keys in the chapters view', () => {
    function start() {
        let nodes: Node[] = [
            node('one', null, 0, { title: 'One' }),
            node('two', null, 1, { title: 'Two' }),
            node('two-a', 'two', 0, { title: 'Two A' }),
        ];
        const view = renderApp({
            get_books: () => [book('b1', 'Dune')],
            get_nodes: () => structuredClone(nodes),
            get_node: ({ nodeId }) => nodes.find((n) => n.id === nodeId) ?? null,
            delete_node: ({ nodeId }) => {
                nodes = nodes.filter((n) => n.id !== nodeId && n.parent_id !== nodeId);
            },
            update_node_title: () => null,
        });
        return view;
    }
    const openId = () => useWorkspace.getState().selectedNode?.id ?? null;
    const key = (init: KeyboardEventInit) => act(() => void fireEvent.keyDown(window, init));

    it('open the next, previous and nth rows, rename and delete the open node, closing it', async () => {
        const { bridge } = start();
        await screen.findByRole('treeitem', { name: 'Two' });

        await key({ key: 'ArrowDown', code: 'ArrowDown', ctrlKey: true });
        expect(openId()).toBe('one');
        await key({ key: 'ArrowDown', code: 'ArrowDown', ctrlKey: true });
        expect(openId()).toBe('two');
        await key({ key: 'ArrowUp', code: 'ArrowUp', ctrlKey: true });
        expect(openId()).toBe('one');
        await key({ key: '2', code: 'Digit2', ctrlKey: true });
        expect(openId()).toBe('two');

        await key({ key: 'F2', code: 'F2' });
        const box = await screen.findByRole('textbox', { name: 'Title' });
        expect(box).toHaveValue('Two');
        fireEvent.keyDown(box, { key: 'Escape' });

        await key({ key: 'w', code: 'KeyW', ctrlKey: true });
        const confirm = await screen.findByRole('alertdialog', { name: 'Delete Chapter?' });
        fireEvent.click(within(confirm).getByRole('button', { name: 'Delete' }));
        await waitFor(() => expect(bridge.callsOf('delete_node')).toEqual([{ nodeId: 'two' }]));
        await waitFor(() => expect(openId()).toBeNull());
        await waitFor(() => expect(screen.queryByRole('treeitem', { name: 'Two' })).toBeNull());
    });
});
