import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { toast } from 'sonner';
import { afterEach, describe, expect, it, vi } from 'vitest';

import type { ChatMessage } from '../../lib/records';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { book } from '../../test/renderApp';
import AIChatPanel, { type AIChatPanelProps } from './AIChatPanel';
import { instructionsForView } from './instructions';
import { notifyChange } from '../../lib/changes';
import { changeSpy } from '../../test/changes';
import { receiveSuggestions } from '../../lib/editorSuggestions';

const BOOK = book('b1', 'Tides');

function stored(id: string, role: 'user' | 'assistant', content: string, metadata: string | null = null): ChatMessage {
    return { id, conversation_id: 'c1', role, content, created_at: '2026-01-01 10:00:00', metadata };
}

/** A backend with one conversation whose messages the test holds; a turn streams the reply given. */
function backend(messages: ChatMessage[], extra: Record<string, (args: Record<string, unknown>) => unknown> = {}): FakeBridge {
    const bridge: FakeBridge = installFakeBridge({
        get_nodes_by_type: () => [],
        get_timeline_events: () => [],
        get_book_conversations: () => [{ id: 'c1', book_id: 'b1', created_at: '2026-01-01 09:00:00' }],
        get_book_conversation_messages: () => messages.slice(),
        update_book_chat_message_metadata: ({ messageId, metadata }) => {
            const at = messages.findIndex((m) => m.id === messageId);
            if (at >= 0) messages[at] = { ...messages[at]!, metadata: metadata as string };
            return null;
        },
        get_llm_provider: () => null,
        ...extra,
    });
    return bridge;
}

function reply(bridge: FakeBridge, messages: ChatMessage[], pieces: string[]) {
    return async (args: Record<string, unknown>) => {
        messages.push(stored(`u${messages.length}`, 'user', String(args.userMessage)));
        for (const piece of pieces) bridge.emit('ai-stream-token', piece);
        messages.push(stored(`a${messages.length}`, 'assistant', pieces.join('')));
        bridge.emit('ai-stream-done');
        return pieces.join('');
    };
}

function renderPanel(props: Partial<AIChatPanelProps> = {}) {
    const all: AIChatPanelProps = {
        activeBook: BOOK,
        activeView: 'chapters',
        activeCharacterNode: null,
        activeNodeId: null,
        ...props,
    };
    return { props: all, ...render(<AIChatPanel {...all} />) };
}

async function send(text: string) {
    const input = await screen.findByPlaceholderText(/Ask/);
    await waitFor(() => expect(input).toBeEnabled());
    fireEvent.change(input, { target: { value: text } });
    fireEvent.submit(input.closest('form')!);
}

afterEach(() => vi.restoreAllMocks());

describe('assistant panel', () => {
    it('sends a turn with the view\'s instructions, streams it and shows the stored conversation', async () => {
        const messages: ChatMessage[] = [];
        const bridge = backend(messages);
        bridge.on('send_editor_message_stream', reply(bridge, messages, ['Hello', ' there']));
        renderPanel({ activeView: 'timeline', activeNodeId: 'n7' });
        expect(await screen.findByText('Chat with your Book')).toBeInTheDocument();
        await send('  Add the siege  ');
        expect(await screen.findByText('Hello there')).toBeInTheDocument();
        const [args] = bridge.callsOf('send_editor_message_stream');
        expect(args).toEqual({
            conversationId: 'c1',
            bookId: 'b1',
            userMessage: 'Add the siege',
            systemPrompt: instructionsForView('timeline', [], null),
            nodeId: 'n7',
        });
        expect(screen.getByText('Add the siege')).toBeInTheDocument();
        expect(screen.getAllByText('You')).toHaveLength(1);
    });

    it.each([
        ['summary', undefined],
        ['characters', undefined],
        ['setting', undefined],
        ['chapters', 'n7'],
    ])('in the view %s sends the node %j', async (view, nodeId) => {
        const messages: ChatMessage[] = [];
        const bridge = backend(messages);
        bridge.on('send_editor_message_stream', reply(bridge, messages, ['ok']));
        renderPanel({ activeView: view, activeNodeId: 'n7' });
        await send('hi');
        await screen.findByText('ok');
        expect(bridge.callsOf('send_editor_message_stream')[0]?.nodeId).toBe(nodeId);
        expect(bridge.callsOf('send_editor_message_stream')[0]?.systemPrompt).toBe(instructionsForView(view, [], null));
    });

    it('reports a stream error once, keeping the author\'s message', async () => {
        const error = vi.spyOn(toast, 'error');
        vi.spyOn(console, 'error').mockImplementation(() => {});
        const messages: ChatMessage[] = [];
        const bridge = backend(messages);
        bridge.on('send_editor_message_stream', async () => {
            bridge.emit('ai-stream-error', 'The model went away');
            throw 'The model went away';
        });
        renderPanel();
        await send('Where now?');
        await waitFor(() => expect(error).toHaveBeenCalledTimes(1));
        expect(error).toHaveBeenCalledWith('The model went away');
        expect(screen.getByText('Where now?')).toBeInTheDocument();
    });

    it('names a failed call with its text, and leads a missing provider to the settings', async () => {
        const error = vi.spyOn(toast, 'error');
        const custom = vi.spyOn(toast, 'custom');
        vi.spyOn(console, 'error').mockImplementation(() => {});
        const messages: ChatMessage[] = [];
        const bridge = backend(messages);
        bridge.on('send_editor_message_stream', () => {
            throw 'database is locked';
        });
        renderPanel();
        await send('one');
        await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to generate story paths', { description: 'database is locked' }));
        bridge.on('send_editor_message_stream', () => {
            throw 'No LLM provider configured. Please configure in settings.';
        });
        await send('two');
        await waitFor(() => expect(custom).toHaveBeenCalledTimes(1));
        expect(error).toHaveBeenCalledTimes(1);
    });

    it('runs a research turn, shows its question and sources, and pins a source', async () => {
        const messages: ChatMessage[] = [];
        const bridge = backend(messages, {
            run_research_task: () => [
                { url: 'https://www.example.org/roads', title: 'Roads', raw_content: 'raw', summary: 'Paved **well**.', is_quality: false, source_type: 'web' },
            ],
            create_research_card: () => 'card-1',
        });
        bridge.on('send_editor_message_stream', reply(bridge, messages, ['They were paved.']));
        renderPanel();
        await send('/RESEARCH  Roman roads');
        expect(await screen.findByText('They were paved.')).toBeInTheDocument();
        expect(bridge.callsOf('run_research_task')).toEqual([{ query: 'Roman roads', bookId: 'b1' }]);
        const sent = bridge.callsOf('send_editor_message_stream')[0]!;
        expect(sent.userMessage).toBe(
            'Based on the following research, answer the user\'s query: "Roman roads"\n\nResearch:\n- Roads: Paved **well**.',
        );
        expect(sent.systemPrompt).toBeUndefined();
        // The sources come with the stored answer, once the conversation has been read again.
        expect(await screen.findByText('SOURCES USED')).toBeInTheDocument();
        expect(screen.getByText('Roman roads')).toBeInTheDocument();
        expect(screen.getByText('Research Agent')).toBeInTheDocument();
        expect(screen.getByText('example.org')).toBeInTheDocument();
        expect(screen.getByText('Low Quality')).toBeInTheDocument();
        const researchAdded = changeSpy('research');
        fireEvent.click(screen.getByRole('button', { name: 'Add to Pinboard' }));
        await screen.findByText('Added to pinboard');
        expect(bridge.callsOf('create_research_card')).toEqual([
            { bookId: 'b1', title: 'Roads', query: 'Roman roads', content: 'Paved **well**.', sourceUrls: '["https://www.example.org/roads"]' },
        ]);
        expect(researchAdded).toHaveBeenCalled();
    });

    it('shows a stored research turn as its question, when loaded and when read again', async () => {
        const prompt = 'Based on the following research, answer the user\'s query: "Roman roads"\n\nResearch:\n- Roads: Paved.';
        const messages = [stored('m1', 'user', prompt), stored('m2', 'assistant', 'They were paved.')];
        backend(messages);
        const { rerender, props } = renderPanel();
        const shows = async () => {
            expect(await screen.findByText('They were paved.')).toBeInTheDocument();
            expect(screen.getByText('Roman roads')).toBeInTheDocument();
            expect(screen.queryByText(/Based on the following research/)).toBeNull();
        };
        await shows();
        rerender(<AIChatPanel {...props} activeView="characters" />);
        act(() => notifyChange('chat'));
        await waitFor(() => expect(screen.queryByText(/Based on the following research/)).toBeNull());
        await shows();
    });

    it('keeps applied suggestions over a reload and clears the chat into a new conversation', async () => {
        const lore = '```json\n{"type": "lore_suggestion", "title": "Harbour", "details": "Old"}\n```';
        const messages = [stored('m1', 'user', 'lore?'), stored('m2', 'assistant', `Here.\n${lore}`, '{"appliedSuggestions": ["lore-Harbour"]}')];
        const bridge = backend(messages, { delete_book_conversation: () => null, create_book_conversation: () => 'c2' });
        renderPanel();
        expect(await screen.findByText('Here.')).toBeInTheDocument();
        expect(screen.getByText('Added')).toBeInTheDocument();
        expect(screen.queryByRole('button', { name: /Add to World/ })).toBeNull();

        fireEvent.click(screen.getByRole('button', { name: 'Clear Chat' }));
        const dialog = await screen.findByRole('alertdialog');
        expect(within(dialog).getByText('Clear Chat History?')).toBeInTheDocument();
        fireEvent.click(within(dialog).getByRole('button', { name: 'Clear Chat' }));
        await screen.findByText('Ask questions about your story, characters, or get help brainstorming.');
        expect(bridge.callsOf('delete_book_conversation')).toEqual([{ conversationId: 'c1' }]);
        expect(bridge.callsOf('create_book_conversation')).toEqual([{ bookId: 'b1' }]);
    });

    it('reads the conversations again when a cleared chat cannot start a new one', async () => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        const conversations = [{ id: 'c1', book_id: 'b1', created_at: '' }];
        const bridge = backend([stored('m1', 'user', 'hello')], {
            get_book_conversations: () => conversations.slice(),
            delete_book_conversation: () => void conversations.splice(0),
        });
        let refusals = 1;
        bridge.on('create_book_conversation', () => {
            if (refusals-- > 0) throw 'disk full';
            conversations.push({ id: 'c9', book_id: 'b1', created_at: '' });
            return 'c9';
        });
        bridge.on('send_editor_message_stream', () => 'ok');
        renderPanel();
        await screen.findByText('hello');
        fireEvent.click(screen.getByRole('button', { name: 'Clear Chat' }));
        fireEvent.click(within(await screen.findByRole('alertdialog')).getByRole('button', { name: 'Clear Chat' }));
        await waitFor(() => expect(bridge.callsOf('create_book_conversation')).toHaveLength(2));
        await send('again');
        await waitFor(() => expect(bridge.callsOf('send_editor_message_stream')[0]?.conversationId).toBe('c9'));
    });

    it('marks a card applied in the message, and refuses text for the editor when no chapter is open', async () => {
        const error = vi.spyOn(toast, 'error');
        const content = '{"type": "content_suggestion", "title": "Fix", "content": "new", "original": "old"}';
        const messages = [stored('m2', 'assistant', content)];
        const bridge = backend(messages);
        renderPanel();
        fireEvent.click(await screen.findByRole('button', { name: /Replace/ }));
        await waitFor(() => expect(error).toHaveBeenCalledWith('Failed to apply suggestion', expect.anything()));
        expect(bridge.callsOf('update_book_chat_message_metadata')).toEqual([]);

        const stop = receiveSuggestions(() => true);
        try {
            fireEvent.click(screen.getByRole('button', { name: /Replace/ }));
            await waitFor(() => expect(bridge.callsOf('update_book_chat_message_metadata')).toHaveLength(1));
        } finally {
            stop();
        }
        expect(JSON.parse(String(bridge.callsOf('update_book_chat_message_metadata')[0]!.metadata))).toEqual({ appliedSuggestions: ['content-Fix'] });
        expect(await screen.findByText('Replaced')).toBeInTheDocument();
    });

    it('keeps a reply in its own conversation when the book changes during the turn', async () => {
        const messages: ChatMessage[] = [];
        const bridge = backend(messages);
        bridge.on('get_book_conversations', ({ bookId }) => [{ id: bookId === 'b1' ? 'c1' : 'c2', book_id: bookId, created_at: '' }]);
        bridge.on('get_book_conversation_messages', ({ conversationId }) => (conversationId === 'c1' ? messages.slice() : []));
        let answer: () => void = () => {};
        bridge.on('send_editor_message_stream', () => new Promise<void>((resolve) => (answer = resolve)));
        const { rerender, props } = renderPanel();
        await send('first book question');
        await waitFor(() => expect(bridge.callsOf('send_editor_message_stream')).toHaveLength(1));
        rerender(<AIChatPanel {...props} activeBook={book('b2', 'Other')} />);
        await screen.findByText('Other');
        await waitFor(() => expect(screen.queryByText('first book question')).toBeNull());
        await act(async () => {
            bridge.emit('ai-stream-token', 'An answer for the first book');
            messages.push(stored('a1', 'assistant', 'An answer for the first book'));
            bridge.emit('ai-stream-done');
            answer();
        });
        await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
        expect(screen.queryByText('An answer for the first book')).toBeNull();
        expect(screen.getByText('Chat with your Book')).toBeInTheDocument();
        expect(bridge.callsOf('get_book_conversation_messages').filter((a) => a.conversationId === 'c1')).toHaveLength(1);
    });

    it('shows the newest messages of a long conversation first and the older ones after', async () => {
        const messages = Array.from({ length: 150 }, (_, i) => stored(`m${i}`, i % 2 ? 'assistant' : 'user', `Message ${i}`));
        backend(messages);
        renderPanel();
        expect(await screen.findByText('Message 149')).toBeInTheDocument();
        expect(screen.queryByText('Message 0')).toBeNull();
        // The older ones come in batches a task apart: give a loaded machine time.
        expect(await screen.findByText('Message 0', {}, { timeout: 20_000 })).toBeInTheDocument();
        expect(document.querySelectorAll('.chat-message')).toHaveLength(150);
    });

    it('keeps both keys when two cards of one message are applied at once', async () => {
        const list = JSON.stringify([
            { type: 'content_suggestion', title: 'One', content: 'a' },
            { type: 'content_suggestion', title: 'Two', content: 'b' },
        ]);
        const messages = [stored('m1', 'assistant', list)];
        const bridge = backend(messages);
        const slow = bridge.handlers.get('update_book_chat_message_metadata')!;
        bridge.on('update_book_chat_message_metadata', async (args) => {
            await new Promise((resolve) => setTimeout(resolve, 30));
            return slow(args);
        });
        const stop = receiveSuggestions(() => true);
        try {
            renderPanel();
            const buttons = await screen.findAllByRole('button', { name: /Insert/ });
            buttons.forEach((button) => fireEvent.click(button));
            await waitFor(() => expect(bridge.callsOf('update_book_chat_message_metadata')).toHaveLength(2));
            await waitFor(() => expect(JSON.parse(messages[0]!.metadata!)).toEqual({ appliedSuggestions: ['content-One', 'content-Two'] }));
        } finally {
            stop();
        }
    });

    it('waits while another stream holds the page, and shows only the placeholder without a book', async () => {
        const messages: ChatMessage[] = [];
        backend(messages);
        const { rerender, props } = renderPanel();
        const { runAIStream } = await import('../../lib/aiStream');
        let finish: (v: unknown) => void = () => {};
        await act(async () => {
            await runAIStream(() => new Promise((resolve) => (finish = resolve)), {});
        });
        const input = await screen.findByPlaceholderText('Ask about your story...');
        fireEvent.change(input, { target: { value: 'now?' } });
        expect(screen.getByRole('button', { name: 'Send' })).toBeDisabled();
        await act(async () => finish('done'));
        await waitFor(() => expect(screen.getByRole('button', { name: 'Send' })).toBeEnabled());

        rerender(<AIChatPanel {...props} activeBook={null} />);
        expect(screen.getByText('Chat with your Book')).toBeInTheDocument();
        expect(screen.queryByPlaceholderText('Ask about your story...')).toBeNull();
    });
});
