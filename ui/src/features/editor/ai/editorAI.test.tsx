import { act, fireEvent, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { isAIStreamBusy } from '../../../lib/aiStream';
import type { FakeBridge } from '../../../test/fakeBridge';
import { bridgeReady, chapter, mountEditor, settle } from '../../../test/editorHarness';
import { entityReport } from './entityReport';
import { changeSpy } from '../../../test/changes';

// A busy machine renders the editor slowly; these tests wait on fake timers, not the clock.
vi.setConfig({ testTimeout: 30_000 });
beforeAll(bridgeReady);
beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});
afterEach(() => {
    // A test that failed mid-stream must not leave the page's one stream taken for the next.
    if (isAIStreamBusy()) (window.__VELMORA_BRIDGE__ as FakeBridge).emit('ai-stream-done');
    vi.useRealTimers();
});

/** A streaming command that stays open until the test ends it. */
function openStream() {
    let finish!: (value: string) => void;
    let fail!: (error: string) => void;
    const handler = () =>
        new Promise<string>((resolve, reject) => {
            finish = resolve;
            fail = reject;
        });
    return { handler, end: (text = '') => finish(text), fail: (error: string) => fail(error) };
}

const GENERATED = '.ProseMirror span.bg-purple-500\\/20';

async function startContinue(instruction = '') {
    fireEvent.keyDown(document.querySelector('.ProseMirror')!, { key: 'j', ctrlKey: true });
    await settle();
    const box = screen.getByPlaceholderText(/The hero confronts the villain/);
    if (instruction) fireEvent.change(box, { target: { value: instruction } });
    fireEvent.keyDown(box, { key: 'Enter', ctrlKey: true });
    await settle();
}

describe('continue writing', () => {
    it('streams at the cursor through the author’s own edits, then reviews and keeps', async () => {
        const stream = openStream();
        const { bridge, editor, store } = mountEditor(
            [chapter('a', '<p>Start. End.</p>', { order_index: 1 }), chapter('prev', '<p>Before</p>', { order_index: 0 })],
            {},
            { ai_continue_writing_stream: stream.handler },
        );
        await settle();
        act(() => void editor().commands.setTextSelection(9));
        await startContinue('  ');

        const [args] = bridge.callsOf('ai_continue_writing_stream');
        expect(args).toEqual({
            bookId: 'book-1',
            nodeId: 'a',
            textBefore: 'Start. ',
            textAfter: 'End.',
            previousContext: '<p>Before</p>',
        });
        expect(isAIStreamBusy()).toBe(true);
        act(() => bridge.emit('ai-stream-token', 'She'));
        // The author types at the start while the model writes: the next piece still follows "She".
        act(() => {
            editor().commands.insertContentAt(2, 'Yes. ');
        });
        act(() => bridge.emit('ai-stream-token', ' ran.\n\nAway'));
        act(() => bridge.emit('ai-stream-token', '<b>fast</b><img src=x onerror="alert(1)">'));
        act(() => bridge.emit('ai-stream-done'));
        stream.end();
        await settle();

        expect(editor().state.doc.textBetween(0, editor().state.doc.content.size, '\n\n')).toBe('Yes. Start. She ran.\n\nAwayfastEnd.');
        expect(document.querySelector('.ProseMirror img')).toBeNull();
        expect([...document.querySelectorAll(GENERATED)].map((s) => s.textContent).join('|')).toContain('She ran.');
        // Counted over the text as it arrived, markup included.
        expect(screen.getByText(/Velmora generated/).textContent).toBe('Velmora generated 5 words, edition is enabled');

        // Nothing is saved while the review is open; Keep drops the marks outside the undo history.
        const savesBefore = bridge.callsOf('update_node_content').length;
        await settle(3000);
        expect(bridge.callsOf('update_node_content').length).toBe(savesBefore);
        fireEvent.keyDown(document.querySelector('.ProseMirror')!, { key: 'Enter', ctrlKey: true });
        await settle();
        expect(document.querySelectorAll(GENERATED)).toHaveLength(0);
        expect(screen.queryByText(/Velmora generated/)).toBeNull();
        await settle(1000);
        expect(store.get('a')!.content).toContain('She ran.');
        expect(store.get('a')!.content).not.toContain('purple');
    });

    it('discards back to the text from before and reports a refused key as the notice', async () => {
        const stream = openStream();
        const { bridge, editor } = mountEditor([chapter('a', '<p>Text</p>')], {}, { ai_continue_writing_stream: stream.handler });
        await settle();
        await startContinue('go on');
        expect(bridge.callsOf('ai_continue_writing_stream')[0]).toMatchObject({ instruction: 'go on' });
        act(() => bridge.emit('ai-stream-token', 'More'));
        act(() => bridge.emit('ai-stream-done'));
        stream.end();
        await settle();
        fireEvent.click(screen.getByRole('button', { name: 'Discard' }));
        expect(editor().getHTML()).toBe('<p>Text</p>');

        vi.spyOn(console, 'error').mockImplementation(() => {});
        const failing = openStream();
        bridge.on('ai_continue_writing_stream', failing.handler);
        await startContinue();
        act(() => bridge.emit('ai-stream-token', 'Part'));
        act(() => bridge.emit('ai-stream-error', 'HTTP 401 Unauthorized'));
        failing.fail('HTTP 401 Unauthorized');
        await settle();
        // The partial text stays, marked; no review opens.
        expect(editor().state.doc.textBetween(0, editor().state.doc.content.size, '\n\n')).toContain('Part');
        expect(screen.queryByText(/Velmora generated/)).toBeNull();
        expect(isAIStreamBusy()).toBe(false);
    });

    it('sends nothing when no provider is ready', async () => {
        const { bridge } = mountEditor([chapter('a', '<p>Text</p>')], {}, { get_llm_provider: () => null });
        await settle();
        await startContinue();
        expect(bridge.callsOf('ai_continue_writing_stream')).toEqual([]);
    });

    it('keeps a stream to its own chapter: partial text saved there, later pieces dropped', async () => {
        const stream = openStream();
        const { bridge, editor, store, open } = mountEditor(
            [chapter('a', '<p>A</p>'), chapter('b', '<p>B</p>')],
            {},
            { ai_continue_writing_stream: stream.handler },
        );
        await settle();
        act(() => void editor().commands.setTextSelection(3));
        await startContinue();
        act(() => bridge.emit('ai-stream-token', ' more'));
        open(chapter('b', ''));
        await settle();
        act(() => bridge.emit('ai-stream-token', ' lost'));
        act(() => bridge.emit('ai-stream-done'));
        stream.end();
        await settle(2000);
        // Kept as Keep keeps it: no review mark goes into the stored text.
        expect(store.get('a')!.content).toBe('<p>A more</p>');
        expect(store.get('b')!.content).toBe('<p>B</p>');
        expect(editor().getHTML()).toBe('<p>B</p>');
    });
});

describe('a review left open', () => {
    it('is kept and saved to its own chapter when another chapter opens', async () => {
        const stream = openStream();
        const { bridge, editor, store, open } = mountEditor(
            [chapter('a', '<p>A</p>'), chapter('b', '<p>B</p>')],
            {},
            { ai_continue_writing_stream: stream.handler },
        );
        await settle();
        act(() => void editor().commands.setTextSelection(3));
        await startContinue();
        act(() => bridge.emit('ai-stream-token', ' kept'));
        act(() => bridge.emit('ai-stream-done'));
        stream.end();
        await settle();
        expect(screen.getByText(/Velmora generated/)).toBeTruthy();
        open(chapter('b', ''));
        await settle();
        expect(store.get('a')!.content).toBe('<p>A kept</p>');
        expect(screen.queryByText(/Velmora generated/)).toBeNull();
        expect(editor().getHTML()).toBe('<p>B</p>');
    });
});

describe('rewrite', () => {
    it('rewrites the selection, restores it when the stream fails', async () => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        const stream = openStream();
        const { bridge, editor } = mountEditor([chapter('a', '<p>keep this part</p>')], {}, {
            ai_rewrite_selection_stream: stream.handler,
        });
        await settle();
        act(() => void editor().commands.setTextSelection({ from: 7, to: 11 }));
        fireEvent.keyDown(document.querySelector('.ProseMirror')!, { key: 'k', code: 'KeyK', ctrlKey: true, altKey: true });
        await settle();
        expect(bridge.callsOf('ai_rewrite_selection_stream')[0]).toEqual({
            bookId: 'book-1',
            nodeId: 'a',
            selectedText: 'this',
            instruction: 'Improve clarity and flow',
            textBefore: 'keep ',
            textAfter: ' part',
        });
        act(() => bridge.emit('ai-stream-token', 'THAT'));
        expect(editor().state.doc.textBetween(0, editor().state.doc.content.size, '\n\n')).toBe('keep THAT part');
        act(() => bridge.emit('ai-stream-error', 'model went away'));
        stream.fail('model went away');
        await settle();
        expect(editor().getHTML()).toBe('<p>keep this part</p>');
    });
});

describe('entity extraction', () => {
    it('posts the grouped report into a new conversation with its entities', async () => {
        const entities = [
            { name: 'Ana', type: 'Character', context: 'the pilot' },
            { name: 'Port', type: 'Location', context: 'a harbour' },
            { name: 'Bo', type: 'Character', context: 'her brother' },
        ];
        const onRefreshChat = changeSpy('chat');
        const { bridge } = mountEditor([chapter('a', '<p>Ana flew.</p><p>Bo stayed.</p>')], {}, {
            ai_extract_entities: () => entities,
            get_book_conversations: () => [],
            create_book_conversation: () => 'conv-1',
            add_book_chat_message: () => 'msg-1',
        });
        await settle();
        fireEvent.click(screen.getByRole('button', { name: 'Extract Entities (AI)' }));
        await settle();
        expect(bridge.callsOf('ai_extract_entities')).toEqual([{ text: 'Ana flew.\n\nBo stayed.' }]);
        const [message] = bridge.callsOf('add_book_chat_message');
        expect(message).toEqual({
            conversationId: 'conv-1',
            role: 'assistant',
            content: entityReport('Entity Analysis', entities),
            metadata: JSON.stringify({ type: 'entity_extraction', entities }),
        });
        expect(onRefreshChat).toHaveBeenCalledOnce();
        expect(entityReport('R', entities)).toBe(
            '## R\n\nI\'ve analyzed your text and identified **3** entities:\n\n### Characters\n- **Ana**: the pilot\n- **Bo**: her brother\n\n### Locations\n- **Port**: a harbour\n\n\nFeel free to ask me questions about these entities or request additional analysis!',
        );
    });

    it('asks nothing of an empty chapter', async () => {
        const { bridge } = mountEditor([chapter('a', '<p>   </p>')]);
        await settle();
        fireEvent.click(screen.getByRole('button', { name: 'Extract Entities (AI)' }));
        await settle();
        expect(bridge.callsOf('ai_extract_entities')).toEqual([]);
    });
});
