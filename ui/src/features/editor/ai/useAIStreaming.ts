// The editor's streaming requests, through the page's one stream slot. The finished exchange is
// recorded for the content report.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';

import { useOptionalAIInteraction } from '../../ai';
import { runAIStream, type StreamHandle } from '../../../lib/aiStream';
import { api } from '../../../lib/commandClient';

export const CONTEXT_LABEL_CHARS = 500;

export interface StreamingCallbacks {
    onStart?: () => void;
    onToken?: (piece: string) => void;
    onDone?: () => void;
    onError?: (message: string) => void;
}

export function continuePromptLabel(instruction: string | null | undefined, textBefore: string): string {
    const head = instruction ? `Continue Writing (${instruction})` : 'Continue Writing';
    return `${head}\n\nContext before cursor:\n${textBefore.slice(-CONTEXT_LABEL_CHARS)}`;
}

export function rewritePromptLabel(instruction: string, selectedText: string): string {
    return `Rewrite Selection\nInstruction: ${instruction}\n\nSelected text:\n${selectedText}`;
}

export function useAIStreaming() {
    const interaction = useOptionalAIInteraction();
    // A stream ends after renders: it records into the provider as it is then.
    const record = useRef(interaction?.setLastInteraction);
    useLayoutEffect(() => {
        record.current = interaction?.setLastInteraction;
    });
    const [isStreaming, setStreaming] = useState(false);
    const handle = useRef<StreamHandle | null>(null);

    const stopStreaming = useCallback(() => {
        handle.current?.detach();
        handle.current = null;
        setStreaming(false);
    }, []);

    useEffect(() => stopStreaming, [stopStreaming]);

    const run = useCallback(
        async (send: () => Promise<unknown>, label: string, callbacks: StreamingCallbacks): Promise<boolean> => {
            stopStreaming();
            setStreaming(true);
            callbacks.onStart?.();
            const started = await runAIStream(send, {
                onToken: callbacks.onToken,
                onDone: (text) => {
                    setStreaming(false);
                    if (label && record.current)
                        record.current({ timestamp: new Date(), source: 'editor', prompt: label, response: text });
                    callbacks.onDone?.();
                },
                onError: (message) => {
                    setStreaming(false);
                    callbacks.onError?.(message);
                },
            });
            if (!started) {
                setStreaming(false);
                return false;
            }
            handle.current = started;
            return true;
        },
        [stopStreaming],
    );

    const streamContinueWriting = useCallback(
        (
            bookId: string,
            nodeId: string,
            textBefore: string,
            textAfter: string,
            previousContext: string | null,
            instruction: string | null,
            callbacks: StreamingCallbacks,
        ) =>
            run(
                () =>
                    api.aiContinueWritingStream({
                        bookId,
                        nodeId,
                        textBefore,
                        textAfter,
                        previousContext: previousContext ?? undefined,
                        instruction: instruction ?? undefined,
                    }),
                continuePromptLabel(instruction, textBefore),
                callbacks,
            ),
        [run],
    );

    const streamRewrite = useCallback(
        (
            bookId: string,
            nodeId: string,
            selectedText: string,
            instruction: string,
            callbacks: StreamingCallbacks,
            textBefore = '',
            textAfter = '',
        ) =>
            run(
                () => api.aiRewriteSelectionStream({ bookId, nodeId, selectedText, instruction, textBefore, textAfter }),
                rewritePromptLabel(instruction, selectedText),
                callbacks,
            ),
        [run],
    );

    return { isStreaming, streamContinueWriting, streamRewrite, stopStreaming };
}
