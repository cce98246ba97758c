// Starts the story brainstorm once per entry into the brainstorm view, as soon as the book's
// conversation has loaded and no other stream holds the page, and shows its progress in the host
// panel: status line, the temporary request, the streamed reply, the conversation read again.
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { reportAIFailure } from '../ai';
import type { ChatMessage } from '../../lib/records';
import { runBrainstorm, type BrainstormStep } from './brainstorm';

export const BRAINSTORM_VIEW = 'brainstorm';

/** What the brainstorm needs of the panel it runs in. */
export interface BrainstormHost {
    bookId: string | null;
    /** The loaded conversation; null while none is. */
    conversationId: string | null;
    loading: boolean;
    activeNodeId: string | null;
    addEntry: (entry: ChatMessage) => void;
    addPiece: (piece: string) => void;
    resetStreamed: () => void;
    /** Reads the conversation again, as stored. */
    reload: () => Promise<void>;
}

export function useStoryBrainstorm(activeView: string, host: BrainstormHost) {
    const { t } = useTranslation();
    const [running, setRunning] = useState(false);
    const [status, setStatus] = useState<string | null>(null);

    // Each entry into the view counts once; mounting in the view is an entry too.
    const [entry, setEntry] = useState({ view: activeView, count: activeView === BRAINSTORM_VIEW ? 1 : 0 });
    if (entry.view !== activeView)
        setEntry({ view: activeView, count: activeView === BRAINSTORM_VIEW ? entry.count + 1 : entry.count });
    const current = useRef({ view: activeView, count: entry.count });
    const latest = useRef(host);
    useLayoutEffect(() => {
        latest.current = host;
        current.current = { view: activeView, count: entry.count };
    });
    const started = useRef(0);
    const alive = useRef(true);
    useEffect(() => {
        alive.current = true;
        return () => {
            alive.current = false;
        };
    }, []);

    const { bookId, conversationId, loading, activeNodeId } = host;
    useEffect(() => {
        if (activeView !== BRAINSTORM_VIEW || started.current === entry.count) return;
        if (!bookId || !conversationId || loading) return;
        started.current = entry.count;
        const mine = entry.count;
        // Only the panel still showing this conversation hears of the run.
        const here = () => alive.current && latest.current.conversationId === conversationId;
        const stepText = (step: BrainstormStep) => {
            switch (step.kind) {
                case 'analyzing':
                    return t('chat.analyzing');
                case 'reading':
                    return t('story_brainstorm.readingChapter', { title: step.title });
                case 'searching':
                    return t('chat.searching');
                case 'asking':
                    return t('chat.brainstorm');
            }
        };
        const finish = () => {
            if (!alive.current) return;
            setRunning(false);
            setStatus(null);
            latest.current.resetStreamed();
        };
        void Promise.resolve()
            .then(() =>
                runBrainstorm(
                    {
                        bookId,
                        conversationId,
                        activeNodeId,
                        onStep: (step) => {
                            if (!here()) return;
                            setRunning(true);
                            setStatus(stepText(step));
                            if (step.kind === 'asking') latest.current.resetStreamed();
                        },
                        onRequest: (request) => here() && latest.current.addEntry(request),
                        onToken: (piece) => here() && latest.current.addPiece(piece),
                        onDone: () => {
                            if (!here()) return finish();
                            setStatus(null);
                            void latest.current.reload().finally(finish);
                        },
                        onError: (message, failure) => {
                            finish();
                            reportAIFailure(message, (text) =>
                                failure === 'event'
                                    ? toast.error(t('story_brainstorm.analysisFailed', { message: text }))
                                    : toast.error(t('chat.failedToGenerate'), { description: text }),
                            );
                        },
                    },
                    // Leaving the view before the slot frees drops this entry's brainstorm.
                    () => !alive.current || current.current.count !== mine || current.current.view !== BRAINSTORM_VIEW,
                ),
            );
    }, [activeView, entry.count, bookId, conversationId, loading, activeNodeId, t]);

    return { running, status };
}
