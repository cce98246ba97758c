// The AI actions of one editor: continue, rewrite, refine, the review of what was generated, and
// entity extraction. A stream and a review belong to the node they began on: `settle` ends them
// for that node before another one opens.
import type { Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { TextSelection } from '@tiptap/pm/state';
import { useCallback, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { checkAIReadiness as defaultReadiness, useOptionalAIInteraction } from '../../ai';
import { reportAIFailure, showAINotConfiguredNotice } from '../../ai';
import { errorText } from '../../../lib/bridge';
import { notifyChange } from '../../../lib/changes';
import { api, bookChatApi } from '../../../lib/commandClient';
import type { Node } from '../../../lib/records';
import { analytics } from '../../../lib/telemetry/analytics';
import { activeProviderKind } from '../../../lib/telemetry/providerKind';
import { REVIEW_MARKS } from '../extensions/programMarks';
import { countTextWords } from '../wordCount';
import { entityReport } from './entityReport';
import { GeneratedText, type SelectionAfter } from './generatedText';
import { useAIStreaming, type StreamingCallbacks } from './useAIStreaming';

export const PREVIOUS_CONTEXT_LIMIT = 500;
const MISMATCH = 'Context Mismatch: Loaded node belongs to different book';

export interface Review {
    isReviewing: boolean;
    beforeDoc: PMNode | null;
    range: { from: number; to: number } | null;
    wordCount: number;
}

const NO_REVIEW: Review = { isReviewing: false, beforeDoc: null, range: null, wordCount: 0 };

type Mode = 'continue' | 'rewrite' | 'refine';

/** Text on either side of a position; blocks and leaf nodes count as a line break. */
function textAround(doc: PMNode, from: number, to = from): { before: string; after: string } {
    return {
        before: doc.textBetween(0, from, '\n', '\n'),
        after: doc.textBetween(to, doc.content.size, '\n', '\n'),
    };
}

/** The HTML of the chapter before this one in reading order, when there is one. */
async function previousChapterContent(bookId: string, nodeId: string): Promise<string | null> {
    try {
        const nodes = (await api.getNodes(bookId))
            .filter((n) => n.type === 'chapter' || n.type === 'scene')
            .map((n, index) => ({ n, index }))
            .sort((a, b) => a.n.order_index - b.n.order_index || a.index - b.index)
            .map(({ n }) => n);
        const at = nodes.findIndex((n) => n.id === nodeId);
        const previous = at > 0 ? nodes[at - 1] : undefined;
        if (!previous) return null;
        const node = await api.getNode(previous.id);
        return node?.content ? node.content : null;
    } catch (error) {
        console.error('Failed to fetch previous context:', errorText(error));
        return null;
    }
}

async function trackUsage(track: (kind: Awaited<ReturnType<typeof activeProviderKind>>) => void) {
    track(await activeProviderKind());
}

export function useEditorAI({
    editor,
    loadedNode,
    selectedNode,
}: {
    editor: Editor | null;
    loadedNode: Node | null;
    selectedNode: Pick<Node, 'id' | 'book_id'> | null;
}) {
    const { t } = useTranslation();
    const interaction = useOptionalAIInteraction();
    const checkReadiness = interaction?.checkAIReadiness ?? defaultReadiness;
    const streaming = useAIStreaming();

    const [mode, setMode] = useState<Mode | null>(null);
    const [extracting, setExtracting] = useState(false);
    const [continueOpen, setContinueOpen] = useState(false);
    const [continueInstruction, setContinueInstruction] = useState('');
    const [rewriteInstruction, setRewriteInstruction] = useState('');
    const [refineOpen, setRefineOpen] = useState(false);
    const [refineInstruction, setRefineInstruction] = useState('');
    const [review, setReviewState] = useState<Review>(NO_REVIEW);
    const reviewRef = useRef(review);
    const setReview = (next: Review) => {
        reviewRef.current = next;
        setReviewState(next);
    };
    const modeRef = useRef<Mode | null>(null);
    const setModeBoth = (next: Mode | null) => {
        modeRef.current = next;
        setMode(next);
    };
    const generated = useRef<GeneratedText | null>(null);

    const generating = mode !== null;
    const bookId = selectedNode?.book_id ?? null;

    const fail = (message: string) => reportAIFailure(message, (text) => toast.error(text));

    const stream = (
        start: number,
        after: SelectionAfter,
        joinToTextBefore: boolean,
        send: (callbacks: StreamingCallbacks) => Promise<boolean>,
        onDone: (piece: GeneratedText) => void,
        onError: (message: string, piece: GeneratedText) => void,
    ): Promise<boolean> => {
        if (!editor) return Promise.resolve(false);
        const piece = new GeneratedText(editor, start, after, joinToTextBefore);
        generated.current?.stop();
        generated.current = piece;
        const finish = () => {
            piece.stop();
            if (generated.current === piece) generated.current = null;
        };
        return send({
            onToken: (text) => {
                if (generated.current === piece) piece.insert(text);
            },
            onDone: () => {
                if (generated.current !== piece) return;
                finish();
                onDone(piece);
            },
            onError: (message) => {
                if (generated.current !== piece) return;
                finish();
                onError(message, piece);
            },
        }).then((started) => {
            if (!started) finish();
            return started;
        });
    };

    const ready = async () => {
        if (await checkReadiness()) return true;
        showAINotConfiguredNotice(t('editor.messages.aiNotConfigured'));
        return false;
    };

    const sameBook = () => Boolean(loadedNode && bookId && loadedNode.book_id === bookId);

    const openContinue = useCallback(() => {
        if (!editor || !loadedNode || !bookId || modeRef.current || reviewRef.current.isReviewing) return;
        if (loadedNode.book_id !== bookId) return;
        setContinueOpen(true);
    }, [editor, loadedNode, bookId]);

    const cancelContinue = () => {
        setContinueOpen(false);
        setContinueInstruction('');
    };

    const startContinue = async () => {
        if (!editor || !loadedNode || !bookId) return;
        if (!sameBook()) {
            console.error(MISMATCH);
            return;
        }
        if (!(await ready())) return;
        const doc = editor.state.doc;
        const cursor = editor.state.selection.from;
        const { before, after } = textAround(doc, cursor);
        setModeBoth('continue');
        setContinueOpen(false);
        const instruction = continueInstruction.trim() || null;
        const previous = before.length < PREVIOUS_CONTEXT_LIMIT ? await previousChapterContent(bookId, loadedNode.id) : null;
        const started = await stream(
            cursor,
            'cursor-at-end',
            true,
            (callbacks) =>
                streaming.streamContinueWriting(bookId, loadedNode.id, before, after, previous, instruction, callbacks),
            (piece) => {
                setModeBoth(null);
                setContinueInstruction('');
                void trackUsage(analytics.trackAIContinueWriting);
                setReview(reviewOf(piece, doc));
            },
            (message) => {
                console.error('Streaming error:', message);
                setModeBoth(null);
                fail(message);
            },
        );
        if (!started) setModeBoth(null);
    };

    const rewrite = async () => {
        if (!editor || !loadedNode || !bookId || modeRef.current || reviewRef.current.isReviewing) return;
        if (!sameBook()) return;
        const doc = editor.state.doc;
        const { from, to } = editor.state.selection;
        const selected = doc.textBetween(from, to, '');
        if (!selected) return;
        if (!(await ready())) return;
        try {
            setModeBoth('rewrite');
            const instruction = rewriteInstruction.trim() || t('editor.prompts.improveClarity');
            const { before, after } = textAround(doc, from, to);
            editor.chain().deleteRange({ from, to }).run();
            const started = await stream(
                from,
                'select-range',
                false,
                (callbacks) =>
                    streaming.streamRewrite(bookId, loadedNode.id, selected, instruction, callbacks, before, after),
                (piece) => {
                    setModeBoth(null);
                    setRewriteInstruction('');
                    void trackUsage(analytics.trackAIRewriteSelection);
                    setReview(reviewOf(piece, doc));
                },
                (message) => {
                    console.error('Rewrite streaming error:', message);
                    setModeBoth(null);
                    restore(doc);
                    fail(message);
                },
            );
            if (!started) {
                setModeBoth(null);
                restore(doc);
            }
        } catch (error) {
            console.error('Failed to start rewrite:', error);
            setModeBoth(null);
        }
    };

    const openRefine = () => {
        if (reviewRef.current.isReviewing) setRefineOpen(true);
    };

    const cancelRefine = () => {
        setRefineOpen(false);
        setRefineInstruction('');
    };

    const startRefine = async () => {
        const range = reviewRef.current.range;
        if (!editor || !loadedNode || !bookId || !range || modeRef.current) return;
        if (!sameBook()) {
            console.error(MISMATCH);
            return;
        }
        if (!(await ready())) return;
        try {
            setRefineOpen(false);
            setModeBoth('refine');
            const text = editor.state.doc.textBetween(range.from, range.to, '');
            const instruction = refineInstruction.trim() || t('editor.prompts.improveClarity');
            editor.chain().deleteRange(range).run();
            const started = await stream(
                range.from,
                'select-range',
                false,
                (callbacks) => streaming.streamRewrite(bookId, loadedNode.id, text, instruction, callbacks),
                (piece) => {
                    setModeBoth(null);
                    setRefineInstruction('');
                    setReview(reviewOf(piece, reviewRef.current.beforeDoc));
                },
                (message) => {
                    console.error('Refinement streaming error:', message);
                    setModeBoth(null);
                    fail(message);
                },
            );
            if (!started) setModeBoth(null);
        } catch (error) {
            console.error('Failed to refine text:', error);
            setModeBoth(null);
        }
    };

    /** Puts a document back without the author's undo history seeing the detour. */
    const restore = (doc: PMNode) => {
        if (!editor || editor.isDestroyed) return;
        const tr = editor.state.tr.replaceWith(0, editor.state.doc.content.size, doc.content);
        editor.view.dispatch(tr);
    };

    const keep = useCallback(() => {
        if (!editor || editor.isDestroyed) return;
        const { state } = editor;
        const tr = state.tr;
        for (const name of REVIEW_MARKS) {
            const type = state.schema.marks[name];
            if (type) tr.removeMark(0, state.doc.content.size, type);
        }
        tr.setSelection(TextSelection.create(tr.doc, Math.min(state.selection.from, tr.doc.content.size)));
        tr.setMeta('addToHistory', false);
        editor.view.dispatch(tr);
        setReview(NO_REVIEW);
    }, [editor]);

    const discard = () => {
        const before = reviewRef.current.beforeDoc;
        if (before) restore(before);
        setReview(NO_REVIEW);
    };

    /**
     * Another node opens (or the editor closes): a stream stops feeding this document, and what
     * arrived, like a review, is kept as Keep would keep it. Answers true when the text must be saved
     * now to the node it belongs to, even where a review or a refinement held the autosave.
     */
    const settle = (): boolean => {
        const kept = reviewRef.current.isReviewing || Boolean(modeRef.current || generated.current);
        if (modeRef.current || generated.current) {
            generated.current?.stop();
            generated.current = null;
            streaming.stopStreaming();
            setModeBoth(null);
        }
        setContinueOpen(false);
        setRefineOpen(false);
        if (kept) keep();
        return kept;
    };

    const extractEntities = async () => {
        if (!editor || !bookId || extracting) return;
        setExtracting(true);
        try {
            const text = editor.state.doc.textBetween(0, editor.state.doc.content.size, '\n\n');
            if (!text.trim()) {
                toast.error(t('editor.messages.noContentToExtract'));
                return;
            }
            const entities = await api.aiExtractEntities(text);
            if (entities.length === 0) {
                toast.info(t('editor.messages.noNewEntities'));
                return;
            }
            const report = entityReport(t('chat.reportTitle'), entities);
            const conversations = await bookChatApi.getConversations(bookId);
            const conversationId = conversations[0]?.id ?? (await bookChatApi.createConversation(bookId));
            await bookChatApi.addMessage(
                conversationId,
                'assistant',
                report,
                JSON.stringify({ type: 'entity_extraction', entities }),
            );
            notifyChange('chat');
            void trackUsage(analytics.trackAIExtractEntities);
            toast.success(t('editor.messages.foundEntities', { count: entities.length }));
        } catch (error) {
            console.error('Failed to extract entities:', errorText(error));
            toast.error(t('editor.messages.failedToExtract'));
        } finally {
            setExtracting(false);
        }
    };

    /** Keys on the text; true when handled. Either Ctrl or Cmd counts as the modifier. */
    const handleKey = (event: KeyboardEvent): boolean => {
        const mod = event.ctrlKey || event.metaKey;
        if (!mod) return false;
        const key = event.key.toLowerCase();
        if (reviewRef.current.isReviewing) {
            if (key === 'enter' && !event.shiftKey) return handled(event, keep);
            if (event.shiftKey && (key === 'backspace' || key === 'delete')) return handled(event, discard);
            if (key === 'r' && !event.shiftKey && !event.altKey) return handled(event, openRefine);
            return false;
        }
        if (key === 'j' && !event.shiftKey && !event.altKey) return handled(event, openContinue);
        if (event.altKey && (key === 'k' || event.code === 'KeyK')) return handled(event, () => void rewrite());
        return false;
    };

    return {
        generating,
        mode,
        extracting,
        review,
        continueOpen,
        continueInstruction,
        setContinueInstruction,
        openContinue,
        cancelContinue,
        startContinue,
        rewriteInstruction,
        setRewriteInstruction,
        rewrite,
        refineOpen,
        refineInstruction,
        setRefineInstruction,
        openRefine,
        cancelRefine,
        startRefine,
        keep,
        discard,
        settle,
        extractEntities,
        handleKey,
        /** The autosave waits while generated text is under review or being refined. */
        holdsAutosave: review.isReviewing || mode === 'refine',
    };
}

function reviewOf(piece: GeneratedText, beforeDoc: PMNode | null): Review {
    return {
        isReviewing: true,
        beforeDoc,
        range: { from: piece.from, to: piece.to },
        wordCount: countTextWords(piece.text),
    };
}

function handled(event: KeyboardEvent, action: () => void): boolean {
    event.preventDefault();
    action();
    return true;
}
