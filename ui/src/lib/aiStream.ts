// The page's one AI stream. The backend's stream events carry no request id, so every listener hears
// every stream: the page therefore runs one stream at a time, and whoever started it owns the events
// until it ends. Screens watch `isAIStreamBusy` to disable their AI start controls meanwhile.
//
// A request's life:
//   start → listeners for token, done and error registered (each awaited) → command sent
//   → tokens … → done | error        (listeners dropped; the slot is free again)
//   the command's own answer settles it too (the backend answers after its last event), and a
//   failed call reports the failure unless the error event already did: one report per request.
import { useSyncExternalStore } from 'react';

import { errorText, listen, type Unlisten } from './bridge';

export const STREAM_TOKEN_EVENT = 'ai-stream-token';
export const STREAM_DONE_EVENT = 'ai-stream-done';
export const STREAM_ERROR_EVENT = 'ai-stream-error';

/** Where a failure was heard: the stream's error event, or the command's own failed answer. */
export type StreamFailure = 'event' | 'call';

export interface StreamCallbacks {
    onToken?: (piece: string) => void;
    /** The whole text that arrived, for the caller's record of the exchange. */
    onDone?: (text: string) => void;
    onError?: (message: string, failure: StreamFailure) => void;
}

export interface StreamHandle {
    /** Stops delivering this request's events to its callbacks; the backend streams on unseen. */
    detach(): void;
}

let busy = false;
let current: { detach: () => void } | null = null;
const watchers = new Set<() => void>();

function setBusy(value: boolean): void {
    if (busy === value) return;
    busy = value;
    for (const watcher of watchers) watcher();
}

export function isAIStreamBusy(): boolean {
    return busy;
}

export function subscribeAIStream(watcher: () => void): () => void {
    watchers.add(watcher);
    return () => watchers.delete(watcher);
}

/** True while any AI stream of the page runs. */
export function useAIStreamBusy(): boolean {
    return useSyncExternalStore(subscribeAIStream, isAIStreamBusy);
}

/**
 * Runs one streaming command. Resolves with null when another stream holds the page (nothing is
 * sent then), else with a handle once the command has been sent. `send` performs the command call.
 */
export async function runAIStream(send: () => Promise<unknown>, callbacks: StreamCallbacks): Promise<StreamHandle | null> {
    if (busy) return null;
    setBusy(true);

    let text = '';
    let ended = false;
    let attached = true;
    const unlisteners: Unlisten[] = [];
    const finish = () => {
        if (ended) return false;
        ended = true;
        for (const stop of unlisteners.splice(0)) stop();
        if (current === handle) current = null;
        setBusy(false);
        return true;
    };
    const handle = {
        detach() {
            attached = false;
        },
    };
    current = handle;

    try {
        unlisteners.push(
            await listen<string>(STREAM_TOKEN_EVENT, (e) => {
                if (ended) return;
                const piece = typeof e.payload === 'string' ? e.payload : String(e.payload ?? '');
                text += piece;
                if (attached) callbacks.onToken?.(piece);
            }),
        );
        unlisteners.push(
            await listen<unknown>(STREAM_DONE_EVENT, () => {
                if (finish() && attached) callbacks.onDone?.(text);
            }),
        );
        unlisteners.push(
            await listen<unknown>(STREAM_ERROR_EVENT, (e) => {
                console.error('AI streaming error:', e.payload);
                if (finish() && attached) callbacks.onError?.(errorText(e.payload), 'event');
            }),
        );
    } catch (error) {
        finish();
        if (attached) callbacks.onError?.(errorText(error), 'call');
        return handle;
    }

    Promise.resolve()
        .then(send)
        .then(
        // The answer follows the last event; a stream whose events went astray still ends here.
        () => {
            if (finish() && attached) callbacks.onDone?.(text);
        },
        (error: unknown) => {
            console.error('Failed to start streaming:', error);
            if (finish() && attached) callbacks.onError?.(errorText(error), 'call');
        },
    );
    return handle;
}

/** Resolves once no stream holds the page (at once when none does). */
export function whenAIStreamFree(): Promise<void> {
    if (!busy) return Promise.resolve();
    return new Promise((resolve) => {
        const stop = subscribeAIStream(() => {
            if (busy) return;
            stop();
            resolve();
        });
    });
}

/** Detaches whatever stream runs; its slot stays taken until the backend ends it. */
export function detachAIStream(): void {
    current?.detach();
}
