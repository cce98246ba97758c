// The state and commands of a chat with one character: its conversations, the selected one's
// messages and the exchange that streams a reply. Every failure reaches the author as a
// notification; the author's own message stays on screen when a reply fails.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { toast } from 'sonner';

import { reportAIFailure, useOptionalAIInteraction } from '../ai';
import { errorText } from '../../lib/bridge';
import { runAIStream, useAIStreamBusy, type StreamHandle } from '../../lib/aiStream';
import { characterChatApi } from '../../lib/commandClient';
import type { ChatMessage, Conversation } from '../../lib/records';

export const TEMP_USER_ID = 'temp-user';
export const TEMP_REPLY_PREFIX = 'temp-ai-';

function failed(prefix: string, error: unknown): void {
    const text = errorText(error);
    console.error(prefix, text);
    toast.error(text);
}

/** The conversation to show after `deletedId` went: the next one of the list as it stood before. */
export function selectionAfterDelete(before: readonly Conversation[], deletedId: string): string | null {
    return before.find((c) => c.id !== deletedId)?.id ?? null;
}

export function useCharacterChat(characterId: string, characterName: string) {
    const interaction = useOptionalAIInteraction();
    const record = useRef(interaction?.setLastInteraction);
    useLayoutEffect(() => {
        record.current = interaction?.setLastInteraction;
    });

    const [conversations, setConversations] = useState<Conversation[]>([]);
    const [selectedId, setSelectedIdState] = useState<string | null>(null);
    const [messages, setMessages] = useState<ChatMessage[]>([]);
    const [sending, setSending] = useState(false);
    const streamBusy = useAIStreamBusy();

    // The selection as the latest answer must see it, whatever render the answer lands in.
    const selected = useRef<string | null>(null);
    const conversationsRef = useRef<Conversation[]>([]);
    const alive = useRef(true);
    const stream = useRef<StreamHandle | null>(null);
    const sendingRef = useRef(false);

    useEffect(() => {
        alive.current = true;
        return () => {
            alive.current = false;
            stream.current?.detach();
        };
    }, []);

    const loadMessages = useCallback(async (conversationId: string): Promise<void> => {
        try {
            const stored = await characterChatApi.getMessages(conversationId);
            // An answer for a conversation no longer selected would show the wrong chat.
            if (alive.current && selected.current === conversationId) setMessages(stored);
        } catch (error) {
            failed('Failed to load messages:', error);
        }
    }, []);

    /** A newly selected conversation shows its stored messages; none selected shows none. */
    const setSelectedId = useCallback(
        (id: string | null) => {
            selected.current = id;
            setSelectedIdState(id);
            if (id === null) setMessages([]);
            else void loadMessages(id);
        },
        [loadMessages],
    );

    const showList = useCallback((list: Conversation[]) => {
        conversationsRef.current = list;
        setConversations(list);
    }, []);

    /** Reads the list; a character without any conversation gets one, selected. */
    const loadConversations = useCallback(async (): Promise<void> => {
        try {
            let list = await characterChatApi.getConversations(characterId);
            if (!alive.current) return;
            showList(list);
            if (list.length === 0) {
                const id = await characterChatApi.createConversation(characterId);
                if (!alive.current) return;
                setSelectedId(id);
                list = await characterChatApi.getConversations(characterId);
                if (!alive.current) return;
                showList(list);
            } else if (selected.current === null) {
                setSelectedId(list[0]!.id);
            }
        } catch (error) {
            failed('Failed to load conversations:', error);
        }
    }, [characterId, setSelectedId, showList]);

    useEffect(() => {
        void Promise.resolve().then(loadConversations);
    }, [loadConversations]);

    const newConversation = useCallback(async (): Promise<boolean> => {
        try {
            const id = await characterChatApi.createConversation(characterId);
            if (!alive.current) return false;
            showList(await characterChatApi.getConversations(characterId));
            setSelectedId(id);
            return true;
        } catch (error) {
            failed('Failed to create conversation:', error);
            return false;
        }
    }, [characterId, setSelectedId, showList]);

    const deleteConversation = useCallback(
        async (conversationId: string): Promise<void> => {
            const before = conversationsRef.current;
            const wasSelected = selected.current === conversationId;
            try {
                await characterChatApi.deleteConversation(conversationId);
            } catch (error) {
                failed('Failed to delete conversation:', error);
                return;
            }
            await loadConversations();
            if (alive.current && wasSelected) setSelectedId(selectionAfterDelete(before, conversationId));
        },
        [loadConversations, setSelectedId],
    );

    const canSend = selectedId !== null && !sending && !streamBusy;

    /** Sends the trimmed text; false when nothing was sent (blank, no conversation, a stream running). */
    const send = useCallback(
        async (text: string): Promise<boolean> => {
            const message = text.trim();
            const conversationId = selected.current;
            if (!message || conversationId === null || sendingRef.current) return false;
            sendingRef.current = true;
            setSending(true);

            const now = new Date();
            const replyId = `${TEMP_REPLY_PREFIX}${now.getTime()}`;
            const stamp = now.toISOString();
            const entry = (id: string, role: ChatMessage['role'], content: string): ChatMessage => ({
                id,
                conversation_id: conversationId,
                role,
                content,
                created_at: stamp,
                metadata: null,
            });
            setMessages((list) => [...list, entry(TEMP_USER_ID, 'user', message), entry(replyId, 'assistant', '')]);
            const prompt = `Chat with ${characterName}\nUser: ${message}`;

            const end = () => {
                sendingRef.current = false;
                stream.current = null;
                if (alive.current) setSending(false);
            };
            const dropReply = () => setMessages((list) => list.filter((m) => m.id !== replyId));

            const started = await runAIStream(
                () => characterChatApi.sendMessageStream(conversationId, characterId, message),
                {
                    onToken: (piece) =>
                        setMessages((list) => list.map((m) => (m.id === replyId ? { ...m, content: m.content + piece } : m))),
                    onDone: (reply) => {
                        record.current?.({ timestamp: new Date(), source: 'character', prompt, response: reply });
                        end();
                        void loadMessages(conversationId);
                    },
                    onError: (error, failure) => {
                        console.error(failure === 'event' ? 'Stream error:' : 'Failed to send message:', error);
                        dropReply();
                        end();
                        reportAIFailure(error, (shown) => toast.error(shown));
                    },
                },
            );
            if (started) {
                stream.current = started;
                return true;
            }
            // Another screen's stream took the page first: nothing was sent.
            setMessages((list) => list.filter((m) => m.id !== replyId && m.id !== TEMP_USER_ID));
            end();
            return false;
        },
        [characterId, characterName, loadMessages],
    );

    return {
        conversations,
        selectedId,
        selectConversation: setSelectedId,
        messages,
        sending,
        canSend,
        newConversation,
        deleteConversation,
        send,
    };
}
