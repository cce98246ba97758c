// The assistant panel's state: the book's newest conversation with its applied suggestions, the
// lists the cards look names up in, and one turn at a time through the page's stream slot.
//
// A turn:  submit → temporary user entry → slot taken, listeners on → [research run] → command sent
//          → tokens (painted at most once a frame) → done: conversation read again (sources attached
//          to the answer once it has arrived) | error: one report (event payload or failed call).
// A turn remembers its conversation: when the book changes meanwhile, its reply stays in its own
// conversation and nothing of it reaches the panel, which shows the new book's conversation.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { isAIStreamBusy, runAIStream, type StreamFailure } from '../../lib/aiStream';
import { errorText } from '../../lib/bridge';
import { api, bookChatApi, researchApi } from '../../lib/commandClient';
import type { Book, ChatMessage, Node, ResearchSource, TimelineEvent } from '../../lib/records';
import { analytics } from '../../lib/telemetry/analytics';
import { activeProviderKind } from '../../lib/telemetry/providerKind';
import { reportAIFailure } from '../ai';
import { mapFewAtATime, pageIdle, READS_IN_FLIGHT } from './fewAtATime';
import { instructionsForView, type InstructionCharacter } from './instructions';
import { createStreamedText } from './streamedText';
import {
    appliedKeysOf,
    metadataWithApplied,
    researchMessage,
    researchQuestion,
    withResearchQueries,
    type ShownMessage,
} from './suggestions';

export type ChatMode = 'chat' | 'research' | 'brainstorm';

/** A character node overlaid by its profile's text fields. */
export type ListedCharacter = Node & InstructionCharacter;

export interface ContextLists {
    characters: ListedCharacter[];
    settings: Node[];
    events: TimelineEvent[];
}

export interface TurnRequest {
    message: string;
    mode: ChatMode;
    activeView: string;
    activeNodeId: string | null;
    activeCharacterId: string | null;
}

const EMPTY_LISTS: ContextLists = { characters: [], settings: [], events: [] };

function showLoadFailure(title: string, error: unknown): void {
    toast.error(title, { description: errorText(error) });
}

async function loadContextLists(bookId: string): Promise<ContextLists> {
    const [characterNodes, settings, events] = await Promise.all([
        api.getNodesByType(bookId, 'character'),
        api.getNodesByType(bookId, 'setting'),
        api.getTimelineEvents(bookId),
    ]);
    // A profile per character, in the page's idle moments: the screen the author opens meanwhile is
    // drawn first.
    const characters = await mapFewAtATime(
        characterNodes,
        async (node): Promise<ListedCharacter> => {
            const profile = await api.getCharacterProfile(node.id);
            if (!profile) return node;
            return {
                ...node,
                goals: profile.goals,
                personality: profile.personality,
                appearance: profile.appearance,
                allies: profile.allies,
                enemies: profile.enemies,
            };
        },
        READS_IN_FLIGHT,
        pageIdle,
    );
    return { characters, settings, events };
}

/** `next`, with the objects of `shown` kept for messages that are the same field for field. */
export function keepUnchanged(shown: readonly ShownMessage[], next: ShownMessage[]): ShownMessage[] {
    const byId = new Map(shown.map((message) => [message.id, message]));
    return next.map((message) => {
        const before = byId.get(message.id);
        if (!before) return message;
        const keys = Object.keys(message) as (keyof ShownMessage)[];
        const same = keys.length === Object.keys(before).length && keys.every((key) => before[key] === message[key]);
        return same ? before : message;
    });
}

function sameSet(a: ReadonlySet<string>, b: ReadonlySet<string>): boolean {
    if (a.size !== b.size) return false;
    for (const key of a) if (!b.has(key)) return false;
    return true;
}

/** Resolves after the next frame has been painted. */
function nextPaint(): Promise<void> {
    return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
}

function tempEntry(id: string, conversationId: string, content: string): ShownMessage {
    return { id, conversation_id: conversationId, role: 'user', content, created_at: new Date().toISOString(), metadata: null };
}

export function useAssistantChat(activeBook: Book | null, refreshTrigger: number) {
    const { t } = useTranslation();
    const bookId = activeBook?.id ?? null;
    const [messages, setMessages] = useState<ShownMessage[]>([]);
    const [conversationId, setConversationId] = useState<string | null>(null);
    // The load in flight is the one whose book and counter differ from the last finished load.
    const loadKey = `${bookId ?? ''}:${refreshTrigger}`;
    const [loadedKey, setLoadedKey] = useState<string | null>(null);
    const [clearing, setClearing] = useState(false);
    const loading = (bookId !== null && loadedKey !== loadKey) || clearing;
    const [turnRunning, setTurnRunning] = useState(false);
    const [researchStatus, setResearchStatus] = useState<string | null>(null);
    const [applied, setApplied] = useState<ReadonlySet<string>>(() => new Set());
    const [pinned, setPinned] = useState<ReadonlySet<string>>(() => new Set());
    const [lists, setLists] = useState<ContextLists>(EMPTY_LISTS);

    // The conversation on screen, for callbacks that outlive a render.
    const shownConversation = useRef<string | null>(null);
    const messagesRef = useRef<ShownMessage[]>([]);
    useLayoutEffect(() => {
        messagesRef.current = messages;
    }, [messages]);

    // Tokens gather in the streamed text, which the streamed bubble alone paints, once a frame.
    const [streamedText] = useState(createStreamedText);
    useEffect(() => () => streamedText.dispose(), [streamedText]);
    const resetStreamed = streamedText.reset;
    const addPiece = streamedText.add;

    /**
     * Shows the conversation as stored, with its research turns mapped to their questions (on every
     * read, so no reload shows the prompt a research turn sent); `sources` go with the last answer.
     */
    const showConversation = useCallback((id: string, messages: readonly ChatMessage[], sources?: ResearchSource[]) => {
        const stored = withResearchQueries(messages);
        const last = stored.at(-1);
        if (sources?.length && last?.role === 'assistant') stored[stored.length - 1] = { ...last, sources };
        const sameConversation = shownConversation.current === id;
        shownConversation.current = id;
        newestMetadata.current.clear();
        setConversationId(id);
        // Messages read again keep their objects where nothing changed, so they do not render again.
        setMessages((shown) => (sameConversation ? keepUnchanged(shown, stored) : stored));
        const applied = appliedKeysOf(stored);
        setApplied((current) => (sameSet(current, applied) ? current : applied));
    }, []);

    // Context lists and the conversation, whenever the book or the counter changes.
    useEffect(() => {
        // Without a book the panel shows only its placeholder; nothing can be sent.
        if (!bookId) {
            shownConversation.current = null;
            return;
        }
        let stale = false;
        loadContextLists(bookId).then(
            (loaded) => !stale && setLists(loaded),
            (error: unknown) => {
                console.error('Failed to load context items:', error);
                if (!stale) showLoadFailure(t('chat.loadContextFailed'), error);
            },
        );
        void (async () => {
            try {
                const conversations = await bookChatApi.getConversations(bookId);
                const id = conversations[0]?.id ?? (await bookChatApi.createConversation(bookId));
                const stored = await bookChatApi.getMessages(id);
                if (!stale) showConversation(id, stored);
            } catch (error) {
                console.error('Failed to load conversation:', error);
                if (!stale) showLoadFailure(t('chat.loadFailed'), error);
            } finally {
                if (!stale) setLoadedKey(`${bookId}:${refreshTrigger}`);
            }
        })();
        return () => {
            stale = true;
        };
    }, [bookId, refreshTrigger, showConversation, t]);

    /** Reads the shown conversation again; after a research turn `sources` go with its answer. */
    const reload = useCallback(
        async (sources?: ResearchSource[]) => {
            const id = shownConversation.current;
            if (!id) return;
            // A streamed reply is painted whole before its stored copy takes its place.
            streamedText.flush();
            const painted = streamedText.get() ? nextPaint() : null;
            try {
                const stored = await bookChatApi.getMessages(id);
                await painted;
                if (shownConversation.current !== id) return;
                // At once, so the stored reply is on screen before the streamed one leaves it.
                flushSync(() => showConversation(id, stored, sources));
            } catch (error) {
                console.error('Failed to load conversation:', error);
                showLoadFailure(t('chat.loadFailed'), error);
            }
        },
        [showConversation, streamedText, t],
    );

    // Cards of one message can be applied while an earlier write of its metadata still runs: each
    // write starts from the newest metadata made here, and the writes go out one after another, so
    // no key is lost to a write that started from older metadata.
    const newestMetadata = useRef(new Map<string, string | null>());
    const metadataWrites = useRef<Promise<void>>(Promise.resolve());
    const markSuggestionApplied = useCallback(async (messageId: string, key: string) => {
        setApplied((current) => new Set(current).add(key));
        const message = messagesRef.current.find((m) => m.id === messageId);
        if (!message) return;
        const base = newestMetadata.current.has(messageId) ? newestMetadata.current.get(messageId)! : message.metadata;
        const metadata = metadataWithApplied(base, key);
        if (metadata === null) return;
        newestMetadata.current.set(messageId, metadata);
        const write = metadataWrites.current.then(async () => {
            try {
                await bookChatApi.updateMessageMetadata(messageId, metadata);
                setMessages((list) => list.map((m) => (m.id === messageId ? { ...m, metadata } : m)));
            } catch (error) {
                console.error('Failed to update message metadata', error);
                toast.error(t('chat.appliedNotSaved'), { description: errorText(error) });
            }
        });
        metadataWrites.current = write;
        await write;
    }, [t]);

    const submit = useCallback(
        async (request: TurnRequest): Promise<boolean> => {
            const message = request.message.trim();
            const turnConversation = shownConversation.current;
            if (!message || !turnConversation || !bookId || loading || turnRunning || isAIStreamBusy()) return false;
            const prefixed = researchQuestion(message);
            const research = request.mode === 'research' || prefixed !== null;
            const question = prefixed ?? message;

            setTurnRunning(true);
            resetStreamed();
            setResearchStatus(null);
            setMessages((list) => [...list, tempEntry('temp-user', turnConversation, message)]);

            // Only the panel that still shows the turn's conversation hears of it.
            const here = () => shownConversation.current === turnConversation;
            let sources: ResearchSource[] = [];
            const end = () => {
                setTurnRunning(false);
                setResearchStatus(null);
                resetStreamed();
            };
            const send = async () => {
                if (!research) {
                    return bookChatApi.sendMessageStream({
                        conversationId: turnConversation,
                        bookId,
                        userMessage: message,
                        systemPrompt: instructionsForView(request.activeView, lists.characters, request.activeCharacterId),
                        nodeId: ['summary', 'characters', 'setting'].includes(request.activeView) ? undefined : request.activeNodeId,
                    });
                }
                if (here()) setResearchStatus(t('chat.searching'));
                sources = await researchApi.runTask(question, bookId);
                if (here()) setResearchStatus(t('chat.synthesizing'));
                return bookChatApi.sendMessageStream({
                    conversationId: turnConversation,
                    bookId,
                    userMessage: researchMessage(question, sources),
                    nodeId: request.activeNodeId,
                });
            };
            const handle = await runAIStream(send, {
                onToken: (piece) => {
                    if (here()) addPiece(piece);
                },
                onDone: () => {
                    void activeProviderKind().then((kind) =>
                        research ? analytics.trackAIResearchQuery(kind) : analytics.trackAIChatMessage('editor', kind),
                    );
                    if (!here()) return end();
                    void reload(sources).finally(end);
                },
                onError: (text: string, origin: StreamFailure) => {
                    end();
                    reportAIFailure(text, (own) =>
                        origin === 'event' ? toast.error(own) : toast.error(t('chat.failedToGenerate'), { description: own }),
                    );
                },
            });
            if (!handle) end();
            return handle !== null;
        },
        [addPiece, bookId, lists.characters, loading, reload, resetStreamed, t, turnRunning],
    );

    const clearChat = useCallback(async () => {
        const id = shownConversation.current;
        if (!bookId || !id) return;
        setClearing(true);
        try {
            await bookChatApi.deleteConversation(id);
            setMessages([]);
            setApplied(new Set());
            const fresh = await bookChatApi.createConversation(bookId);
            showConversation(fresh, []);
        } catch (error) {
            console.error('Failed to clear chat:', error);
            toast.error(t('chat.clearFailed'), { description: errorText(error) });
            // Whatever happened, the panel must not keep a conversation that may be gone.
            try {
                const conversations = await bookChatApi.getConversations(bookId);
                const next = conversations[0]?.id ?? (await bookChatApi.createConversation(bookId));
                showConversation(next, await bookChatApi.getMessages(next));
            } catch (again) {
                console.error('Failed to load conversation:', again);
                shownConversation.current = null;
                setConversationId(null);
            }
        } finally {
            setClearing(false);
        }
    }, [bookId, showConversation, t]);

    const pin = useCallback((url: string) => setPinned((current) => new Set(current).add(url)), []);

    return {
        messages,
        setMessages,
        conversationId,
        loading,
        turnRunning,
        streamedText,
        addPiece,
        resetStreamed,
        researchStatus,
        applied,
        pinned,
        pin,
        lists,
        submit,
        clearChat,
        reload,
        markSuggestionApplied,
    };
}

export type AssistantChat = ReturnType<typeof useAssistantChat>;
