// Work the author has typed but that is not stored yet registers here, so the frame can write
// everything out at once (before a snapshot restore replaces the book, for instance), or let go of
// what belonged to nodes that were just deleted.
export interface PendingSave {
    flush(): Promise<void>;
    /** Drops unsaved work of these nodes: they no longer exist. */
    discard?(nodeIds: ReadonlySet<string>): void;
}

const pending = new Set<PendingSave>();

export function registerPendingSave(save: PendingSave): () => void {
    pending.add(save);
    return () => pending.delete(save);
}

/** Starts every pending save now and resolves when all of them have been answered. */
export async function flushPendingSaves(): Promise<void> {
    await Promise.allSettled([...pending].map((save) => save.flush()));
}

export function discardPendingSaves(nodeIds: ReadonlySet<string>): void {
    for (const save of pending) save.discard?.(nodeIds);
}
