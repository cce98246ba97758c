// The assistant in the right panel: a chat about the open book in its newest conversation, with the
// replies' suggestions as cards. One turn at a time, and none while another stream holds the page.
import { BookOpen, Loader2, MessageSquare, Sparkles, Trash2 } from 'lucide-react';
import { startTransition, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent, type RefObject } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { ConfirmDialog } from '../../components/ConfirmDialog';
import { PanelHandle } from '../../components/PanelHandle';
import { useAIStreamBusy } from '../../lib/aiStream';
import { errorText } from '../../lib/bridge';
import { notifyChange, useChanges } from '../../lib/changes';
import { researchApi } from '../../lib/commandClient';
import type { Book, Node, ResearchSource } from '../../lib/records';
import type { CardContext } from './cards/cardContext';
import { StreamedReply } from './StreamedReply';
import { ChatInput } from './ChatInput';
import { warmMarkdownWhenIdle } from './MarkdownView';
import { MessageItem, type MessageLabels } from './MessageItem';
import { researchQuestion } from './suggestions';
import { useStreamedText, type StreamedText } from './streamedText';
import { useAssistantChat, type ChatMode } from './useAssistantChat';
import { useStoryBrainstorm } from './useStoryBrainstorm';
import './chat.css';

export interface AIChatPanelProps {
    activeBook: Book | null;
    activeView: string;
    activeCharacterNode: Node | null;
    activeNodeId: string | null;
    onResizeStart?: (event: MouseEvent) => void;
    isResizing?: boolean;
}

const FIRST_SHOWN = 40;
const LATER_BATCH = 100;

function modeOf(view: string): ChatMode {
    return view === 'research' ? 'research' : view === 'brainstorm' ? 'brainstorm' : 'chat';
}

/** The reply while it streams, with the view following its end. Renders alone as pieces arrive. */
function StreamingBubble({ store, label, scroller }: { store: StreamedText; label: string; scroller: RefObject<HTMLDivElement | null> }) {
    const text = useStreamedText(store);
    useLayoutEffect(() => {
        const box = scroller.current;
        if (text) box?.scrollTo?.({ top: box.scrollHeight, behavior: 'smooth' });
    }, [text, scroller]);
    if (!text) return null;
    return (
        <div className="chat-message is-other">
            <div className="chat-bubble is-assistant">
                <StreamedReply text={text} />
            </div>
            <span className="chat-author">
                {label} <Loader2 size={12} className="is-spinning" aria-hidden />
            </span>
        </div>
    );
}

export default function AIChatPanel(props: AIChatPanelProps) {
    const { activeBook, activeView, activeCharacterNode, activeNodeId, onResizeStart, isResizing } = props;
    const { t } = useTranslation();
    const chat = useAssistantChat(activeBook, useChanges('chat'));
    const streamBusy = useAIStreamBusy();
    // The mode follows the view; a "/research" turn switches to research until the view changes.
    const [modeState, setModeState] = useState({ view: activeView, mode: modeOf(activeView) });
    if (modeState.view !== activeView) setModeState({ view: activeView, mode: modeOf(activeView) });
    const mode = modeState.mode;
    const setMode = (next: ChatMode) => setModeState({ view: activeView, mode: next });
    const [confirmClear, setConfirmClear] = useState(false);
    const scroller = useRef<HTMLDivElement>(null);
    useEffect(warmMarkdownWhenIdle, []);

    const brainstorm = useStoryBrainstorm(activeView, {
        bookId: activeBook?.id ?? null,
        conversationId: chat.conversationId,
        loading: chat.loading,
        activeNodeId,
        addEntry: (entry) => chat.setMessages((list) => [...list, entry]),
        addPiece: chat.addPiece,
        resetStreamed: chat.resetStreamed,
        reload: () => chat.reload(),
    });

    const busy = chat.loading || chat.turnRunning || brainstorm.running;

    // A long conversation first shows its newest messages, then the older ones a batch at a time, so
    // the panel paints at once; the browser keeps the view where it is as they come in above.
    const [window_, setWindow] = useState({ conversation: chat.conversationId, count: FIRST_SHOWN });
    if (window_.conversation !== chat.conversationId) setWindow({ conversation: chat.conversationId, count: FIRST_SHOWN });
    const total = chat.messages.length;
    useEffect(() => {
        if (window_.count >= total) return;
        // A transition: React renders the batch in slices and lets typing and streaming go first.
        const timer = setTimeout(() => startTransition(() => setWindow((w) => ({ ...w, count: w.count + LATER_BATCH }))), 0);
        return () => clearTimeout(timer);
    }, [window_.count, total]);
    const shown = total > window_.count ? chat.messages.slice(total - window_.count) : chat.messages;
    // A conversation that just appeared jumps to its end; what is added to it scrolls there smoothly.
    const shownBefore = useRef(0);
    useEffect(() => {
        const box = scroller.current;
        const behavior = shownBefore.current === 0 ? 'auto' : 'smooth';
        shownBefore.current = chat.messages.length;
        box?.scrollTo?.({ top: box.scrollHeight, behavior });
    }, [chat.messages]);
    const labels = useMemo<MessageLabels>(() => ({ you: t('chat.you'), editor: t('chat.editor'), sourcesUsed: t('chat.sourcesUsed') }), [t]);

    const context = useMemo<CardContext | null>(
        () =>
            activeBook && {
                book: activeBook,
                lists: chat.lists,
                activeCharacterNode: activeView === 'characters' ? activeCharacterNode : null,
            },
        [activeBook, chat.lists, activeView, activeCharacterNode],
    );

    const { markSuggestionApplied, pin } = chat;
    const markApplied = useMemo(() => (messageId: string, key: string) => void markSuggestionApplied(messageId, key), [markSuggestionApplied]);
    const pinSource = useMemo(
        () => async (source: ResearchSource, query: string | undefined) => {
            if (!activeBook) return;
            try {
                await researchApi.createCard(activeBook.id, source.title, query ?? t('chat.researchQuery'), source.summary, [source.url]);
                pin(source.url);
                notifyChange('research');
                toast.success(t('chat.addedToPinboard'));
            } catch (error) {
                console.error('Failed to add to pinboard:', error);
                toast.error(t('chat.failedToPin'), { description: errorText(error) });
            }
        },
        [activeBook, pin, t],
    );

    /** True when the message was taken (the input then empties). */
    const send = (message: string): boolean => {
        if (streamBusy || busy || !message.trim() || !chat.conversationId) return false;
        void chat
            .submit({
                message,
                mode,
                activeView,
                activeNodeId,
                activeCharacterId: activeView === 'characters' ? (activeCharacterNode?.id ?? null) : null,
            })
            .then((started) => {
                if (started && researchQuestion(message.trim()) !== null) setMode('research');
            });
        return true;
    };

    const handle = onResizeStart ? <PanelHandle edge="right" onMouseDown={onResizeStart} isResizing={Boolean(isResizing)} /> : null;

    if (!activeBook || !context) {
        return (
            <div className="chat-panel">
                {handle}
                <div className="chat-no-book">
                    <BookOpen size={32} aria-hidden />
                    <p>{t('chat.emptyTitle')}</p>
                </div>
            </div>
        );
    }

    const research = mode === 'research';
    const status = chat.researchStatus ?? brainstorm.status;
    return (
        <div className="chat-panel">
            {handle}
            <header className="chat-header">
                <div className="chat-header-text">
                    <h2 className="chat-title">
                        {research ? <Sparkles size={16} aria-hidden /> : mode === 'chat' ? <MessageSquare size={16} aria-hidden /> : null}
                        {research ? t('chat.researchAgent') : mode === 'brainstorm' ? t('chat.brainstorm') : t('chat.editorAssistant')}
                    </h2>
                    <p className="chat-book-title">{activeBook.title}</p>
                </div>
                <button
                    type="button"
                    className="icon-button"
                    title={t('chat.clearChat')}
                    aria-label={t('chat.clearChat')}
                    disabled={busy || streamBusy || chat.messages.length === 0}
                    onClick={() => setConfirmClear(true)}
                >
                    <Trash2 size={16} aria-hidden />
                </button>
            </header>

            <div className="chat-messages" ref={scroller} role="log" aria-live="polite">
                {chat.messages.length === 0 && !busy && (
                    <div className="chat-empty">
                        <h3>{research ? t('chat.researchEmptyTitle') : t('chat.emptyTitle')}</h3>
                        <p>{research ? t('chat.researchEmptyDescription') : t('chat.emptyDescription')}</p>
                    </div>
                )}
                {status && (
                    <div className="chat-status" role="status">
                        <Loader2 size={14} className="is-spinning" aria-hidden /> {status}
                    </div>
                )}
                {shown.map((message) => (
                    <MessageItem
                        key={message.id}
                        message={message}
                        context={context}
                        applied={chat.applied}
                        pinned={chat.pinned}
                        markApplied={markApplied}
                        pinSource={pinSource}
                        labels={labels}
                    />
                ))}
                <StreamingBubble store={chat.streamedText} label={labels.editor} scroller={scroller} />
            </div>

            <ChatInput research={research} busy={busy} canSend={!busy && !streamBusy} onSend={send} />

            <ConfirmDialog
                isOpen={confirmClear}
                onClose={() => setConfirmClear(false)}
                onConfirm={() => void chat.clearChat()}
                title={t('chat.clearHistoryTitle')}
                message={t('chat.clearHistoryMessage')}
                confirmText={t('chat.clearChat')}
                cancelText={t('common.cancel')}
                variant="danger"
            />
        </div>
    );
}
