import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useEffect } from 'react';
import { toast } from 'sonner';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { AIInteractionProvider, useAIInteraction, type AIInteraction } from '../ai';
import { runAIStream } from '../../lib/aiStream';
import type { ChatMessage, Conversation } from '../../lib/records';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { CharacterChatPanel } from './CharacterChatPanel';
import { parseStoredTime } from './storedTime';

const conversation = (id: string, created_at = '2026-03-01 10:00:00'): Conversation => ({ id, character_id: 'mara', created_at });
const message = (id: string, conversation_id: string, role: ChatMessage['role'], content: string): ChatMessage => ({
    id,
    conversation_id,
    role,
    content,
    created_at: '2026-03-01 10:05:00',
    metadata: null,
});

/** A small store of conversations behind the character chat commands. */
function chatBackend(initial: Conversation[], stored: Record<string, ChatMessage[]> = {}) {
    let list = [...initial];
    let made = 0;
    const bridge = installFakeBridge({
        get_character_conversations: () => [...list],
        create_character_conversation: () => {
            made += 1;
            const fresh = conversation(`new-${made}`, '2026-03-02 09:00:00');
            list = [fresh, ...list];
            return fresh.id;
        },
        get_conversation_messages: (args) => stored[args.conversationId as string] ?? [],
        delete_conversation: (args) => {
            list = list.filter((c) => c.id !== args.conversationId);
        },
        get_llm_provider: () => null,
    });
    return { bridge, stored, list: () => list };
}

const seen: { last: AIInteraction | null } = { last: null };
function Recorder() {
    const { lastInteraction } = useAIInteraction();
    useEffect(() => {
        seen.last = lastInteraction;
    }, [lastInteraction]);
    return null;
}

function renderPanel() {
    const onClose = vi.fn();
    render(
        <AIInteractionProvider>
            <Recorder />
            <CharacterChatPanel characterId="mara" characterName="Mara" onClose={onClose} />
        </AIInteractionProvider>,
    );
    return { onClose };
}

const input = () => screen.getByRole('textbox', { name: 'Message Mara...' });
const openPicker = () => fireEvent.click(screen.getByRole('button', { expanded: false }));
const picker = () => screen.getByRole('group', { name: 'Conversations' });

describe('character chat', () => {
    beforeEach(() => {
        seen.last = null;
        vi.restoreAllMocks();
        vi.spyOn(console, 'error').mockImplementation(() => {});
    });

    it('creates, selects and greets a first conversation, with the input focused', async () => {
        const { bridge } = chatBackend([]);
        renderPanel();
        expect(await screen.findByText('No messages yet. Say hello to Mara!')).toBeInTheDocument();
        expect(bridge.callsOf('create_character_conversation')).toEqual([{ characterId: 'mara' }]);
        await waitFor(() => expect(input()).toHaveFocus());
        expect(screen.getByRole('heading', { name: 'Chat with Mara' })).toBeInTheDocument();
    });

    it('shows stored messages as plain text with their line breaks', async () => {
        chatBackend([conversation('c1')], {
            c1: [message('m1', 'c1', 'assistant', 'Line one\n<b>bold?</b> **not bold**')],
        });
        renderPanel();
        const text = await screen.findByText(/Line one/);
        expect(text.textContent).toBe('Line one\n<b>bold?</b> **not bold**');
        expect(text.querySelector('b, strong')).toBeNull();
    });

    it.each([
        ['the selected one while others exist: the next one shows', ['c1', 'c2', 'c3'], 'c1', 'c2', 'from c2'],
        ['another one: the selection and its messages stay', ['c1', 'c2'], 'c2', 'c1', 'from c1'],
        ['the only one: a new empty one is listed and none is selected', ['c1'], 'c1', null, 'Start a new conversation to begin chatting'],
    ])('deleting %s', async (_name, ids, deleted, selectedAfter, shown) => {
        const backend = chatBackend(
            ids.map((id) => conversation(id)),
            Object.fromEntries(ids.map((id) => [id, [message(`m-${id}`, id, 'assistant', `from ${id}`)]])),
        );
        renderPanel();
        await screen.findByText('from c1');
        openPicker();
        const rows = within(picker()).getAllByRole('listitem');
        fireEvent.click(within(rows[ids.indexOf(deleted)]!).getByRole('button', { name: /^Delete/ }));
        await waitFor(() => expect(backend.bridge.callsOf('delete_conversation')).toEqual([{ conversationId: deleted }]));
        expect(await screen.findByText(shown)).toBeInTheDocument();
        // The delete button does not also select its row, and the picker stays open on the list.
        const current = within(picker()).queryAllByRole('button', { current: true });
        expect(current.length).toBe(selectedAfter === null ? 0 : 1);
        expect(within(picker()).getAllByRole('listitem')).toHaveLength(backend.list().length);
        if (selectedAfter === null) expect(backend.list().map((c) => c.id)).toEqual(['new-1']);
    });

    it('closes the picker on Escape and on a press outside, and picks a row', async () => {
        chatBackend([conversation('c1'), conversation('c2')], { c2: [message('m', 'c2', 'user', 'older chat')] });
        renderPanel();
        await screen.findByText('No messages yet. Say hello to Mara!');
        openPicker();
        fireEvent.keyDown(within(picker()).getByRole('button', { name: 'New Conversation' }), { key: 'Escape' });
        expect(screen.queryByRole('group', { name: 'Conversations' })).toBeNull();
        openPicker();
        fireEvent.mouseDown(document.body);
        expect(screen.queryByRole('group', { name: 'Conversations' })).toBeNull();
        openPicker();
        fireEvent.click(within(picker()).getAllByRole('listitem')[1]!.querySelector('button')!);
        expect(await screen.findByText('older chat')).toBeInTheDocument();
        expect(screen.queryByRole('group', { name: 'Conversations' })).toBeNull();
    });

    it('streams a reply, then shows the stored exchange and records it', async () => {
        const backend = chatBackend([conversation('c1')]);
        let finish!: (reply: string) => void;
        backend.bridge.on('send_character_message_stream', (args) => {
            backend.stored.c1 = [
                message('u1', 'c1', 'user', args.userMessage as string),
                message('a1', 'c1', 'assistant', 'Well met.'),
            ];
            return new Promise<string>((resolve) => (finish = resolve));
        });
        renderPanel();
        await waitFor(() => expect(input()).toBeEnabled());

        fireEvent.change(input(), { target: { value: '  Hello there  ' } });
        fireEvent.keyDown(input(), { key: 'Enter', shiftKey: true });
        expect(backend.bridge.callsOf('send_character_message_stream')).toEqual([]);
        fireEvent.keyDown(input(), { key: 'Enter' });
        await waitFor(() =>
            expect(backend.bridge.callsOf('send_character_message_stream')).toEqual([
                { conversationId: 'c1', characterId: 'mara', userMessage: 'Hello there' },
            ]),
        );
        expect(input()).toHaveValue('');
        expect(input()).toBeDisabled();
        expect(screen.getByText('Mara is typing...')).toBeInTheDocument();

        act(() => backend.bridge.emit('ai-stream-token', 'Well '));
        act(() => backend.bridge.emit('ai-stream-token', 'met.'));
        expect(screen.getByText('Well met.')).toBeInTheDocument();
        act(() => backend.bridge.emit('ai-stream-done'));
        finish('Well met.');

        await waitFor(() => expect(screen.queryByText('Mara is typing...')).toBeNull());
        await waitFor(() => expect(screen.getAllByText(/Hello there|Well met\./)).toHaveLength(2));
        expect(seen.last).toMatchObject({ source: 'character', prompt: 'Chat with Mara\nUser: Hello there', response: 'Well met.' });
    });

    it.each([
        ['a stream error', 'event', 'Connection reset by peer', 'error'],
        ['a failed call', 'call', 'Character profile mara not found', 'error'],
        ['a missing provider', 'call', 'No LLM provider configured. Please configure in settings.', 'notice'],
    ])('reports %s once and keeps the author’s message', async (_name, how, text, shownAs) => {
        const error = vi.spyOn(toast, 'error').mockImplementation(() => 0);
        const custom = vi.spyOn(toast, 'custom').mockImplementation(() => 0);
        const backend = chatBackend([conversation('c1')]);
        let fail!: (reason: string) => void;
        backend.bridge.on('send_character_message_stream', () => new Promise((_resolve, reject) => (fail = reject)));
        renderPanel();
        await waitFor(() => expect(input()).toBeEnabled());
        fireEvent.change(input(), { target: { value: 'Where were you?' } });
        fireEvent.click(screen.getByRole('button', { name: 'Send message' }));
        await waitFor(() => expect(backend.bridge.callsOf('send_character_message_stream')).toHaveLength(1));
        act(() => backend.bridge.emit('ai-stream-token', 'I was'));
        if (how === 'event') act(() => backend.bridge.emit('ai-stream-error', text));
        await act(async () => fail(text));

        await waitFor(() => expect(screen.queryByText('Mara is typing...')).toBeNull());
        expect(screen.getByText('Where were you?')).toBeInTheDocument();
        expect(screen.queryByText('I was')).toBeNull();
        expect(document.querySelectorAll('.character-chat-bubble')).toHaveLength(1);
        if (shownAs === 'error') {
            expect(error).toHaveBeenCalledExactlyOnceWith(text);
            expect(custom).not.toHaveBeenCalled();
        } else {
            expect(custom).toHaveBeenCalledOnce();
            expect(error).not.toHaveBeenCalled();
        }
        expect(seen.last).toBeNull();
    });

    it('waits while another stream holds the page', async () => {
        const backend = chatBackend([conversation('c1')]);
        backend.bridge.on('ai_continue_writing_stream', () => new Promise(() => {}));
        renderPanel();
        await waitFor(() => expect(input()).toBeEnabled());
        fireEvent.change(input(), { target: { value: 'Hello' } });
        await act(() => runAIStream(() => backend.bridge.invoke('ai_continue_writing_stream', {}), {}));
        const send = screen.getByRole('button', { name: 'Send message' });
        expect(send).toBeDisabled();
        fireEvent.keyDown(input(), { key: 'Enter' });
        expect(backend.bridge.callsOf('send_character_message_stream')).toEqual([]);
        expect(input()).toHaveValue('Hello');
        act(() => backend.bridge.emit('ai-stream-done'));
        expect(send).toBeEnabled();
    });

    it('shows a failed load with the backend’s text', async () => {
        const error = vi.spyOn(toast, 'error').mockImplementation(() => 0);
        const { bridge }: { bridge: FakeBridge } = chatBackend([]);
        bridge.on('get_character_conversations', () => {
            throw 'database is locked';
        });
        renderPanel();
        await waitFor(() => expect(error).toHaveBeenCalledWith('database is locked'));
        expect(screen.getByText('Start a new conversation to begin chatting')).toBeInTheDocument();
    });
});

describe('stored times', () => {
    it.each([
        ['2026-03-01 23:30:00', '2026-03-01T23:30:00.000Z'],
        ['2026-03-01T23:30:00Z', '2026-03-01T23:30:00.000Z'],
        ['2026-03-01T23:30:00+02:00', '2026-03-01T21:30:00.000Z'],
    ])('%s is read as UTC unless it names its zone', (text, iso) => {
        expect(parseStoredTime(text)?.toISOString()).toBe(iso);
    });

    it('reads no time from other text', () => {
        expect(parseStoredTime('yesterday')).toBeNull();
        expect(parseStoredTime(null)).toBeNull();
    });
});
