// The text of the reply streaming into the panel. Pieces gather here and the text is published at
// most once a frame, at the frame's start and rendered at once (not in a later task), so the frame
// that follows a piece paints it. Only the streamed bubble listens: the conversation around it does
// not render again for a piece.
import { useSyncExternalStore } from 'react';
import { flushSync } from 'react-dom';

export interface StreamedText {
    /** The text published so far. */
    get(): string;
    subscribe(watcher: () => void): () => void;
    /** Adds a piece; it is published with the next frame. */
    add(piece: string): void;
    /** Publishes what has arrived now, without waiting for the frame (the stream has ended). */
    flush(): void;
    /** Empties the text and drops pieces not yet published. */
    reset(): void;
    /** Stops the frame waiting to publish. */
    dispose(): void;
}

export function createStreamedText(): StreamedText {
    let shown = '';
    let pending = '';
    let frame: number | null = null;
    const watchers = new Set<() => void>();
    const notify = () => {
        for (const watcher of watchers) watcher();
    };
    const cancel = () => {
        if (frame !== null) cancelAnimationFrame(frame);
        frame = null;
    };
    const publish = () => {
        frame = null;
        if (shown === pending) return;
        shown = pending;
        flushSync(notify);
    };
    return {
        get: () => shown,
        subscribe(watcher) {
            watchers.add(watcher);
            return () => watchers.delete(watcher);
        },
        add(piece) {
            if (!piece) return;
            pending += piece;
            frame ??= requestAnimationFrame(publish);
        },
        flush() {
            cancel();
            publish();
        },
        reset() {
            cancel();
            pending = '';
            if (shown === '') return;
            shown = '';
            notify();
        },
        dispose: cancel,
    };
}

export function useStreamedText(store: StreamedText): string {
    return useSyncExternalStore(store.subscribe, store.get);
}
