// Mounting the chapter editor over the fake bridge, with nodes kept in memory as the backend would.
import type { Editor as TiptapEditor } from '@tiptap/core';
import { act, render } from '@testing-library/react';
import { vi } from 'vitest';

import { Editor, type EditorProps } from '../features/editor/Editor';
import { invokeCommand } from '../lib/bridge';
import type { Node } from '../lib/records';
import { installFakeBridge, type CommandHandler } from './fakeBridge';
import { node } from './nodes';

export function chapter(id: string, content: string, extra: Partial<Node> = {}): Node {
    return node(id, null, 0, { book_id: 'book-1', content, ...extra });
}

/** The command client finds the bridge on a 100 ms poll; let it find it before timers are faked. */
export async function bridgeReady(): Promise<void> {
    installFakeBridge({ ping: () => true });
    await invokeCommand('ping');
}

export async function settle(ms = 0): Promise<void> {
    await act(() => vi.advanceTimersByTimeAsync(ms));
}

export function mountEditor(nodes: Node[], props: Partial<EditorProps> = {}, handlers: Record<string, CommandHandler> = {}) {
    const store = new Map(nodes.map((n) => [n.id, { ...n }]));
    const bridge = installFakeBridge({
        get_node: ({ nodeId }) => store.get(nodeId as string) ?? null,
        get_nodes: () => [...store.values()],
        update_node_content: ({ nodeId, content }) => {
            store.get(nodeId as string)!.content = content as string;
        },
        update_node_status: ({ nodeId, status }) => {
            store.get(nodeId as string)!.status = status as string;
        },
        update_node_metadata: () => null,
        update_node_notes: ({ nodeId, notes }) => {
            store.get(nodeId as string)!.chapter_notes = notes as string;
        },
        get_llm_provider: () => ({ type: 'OpenAICompatible', model: 'm' }),
        ...handlers,
    });
    const first = nodes[0] ?? null;
    const view = render(<Editor selectedNode={first} allowNotes receivesSuggestions {...props} />);
    const editor = () => (document.querySelector('.ProseMirror') as unknown as { editor: TiptapEditor }).editor;
    const open = (node: Node | null) =>
        view.rerender(<Editor selectedNode={node} allowNotes receivesSuggestions {...props} />);
    return { bridge, store, view, editor, open };
}
