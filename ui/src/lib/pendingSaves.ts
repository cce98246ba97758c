// Work the author has typed but that is not stored yet registers here, so the frame can write
// everything out at once, hold every save while a restore replaces the stored book, or let go of
// what belonged to nodes that were just deleted.
export interface PendingSave {
    flush(): Promise<void>;
    /** Drops unsaved work of these nodes: they no longer exist. */
    discard?(nodeIds: ReadonlySet<string>): void;
    /** Saves nothing from now on; the returned function lets it save again, what waits included. */
    hold?(): () => void;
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

/**
 * Runs `replace`, which overwrites the stored book (a snapshot restore), once every pending save has
 * been written and answered, and with every save held while it runs: a save landing after it would
 * write the text on screen over the restored one. If `replace` fails, saving resumes and what was
 * typed meanwhile is saved; if it succeeds, saves stay held, for the page reloads to show the book.
 */
export async function replaceStoredBook(replace: () => Promise<void>): Promise<void> {
    await flushPendingSaves();
    const resumes = [...pending].map((save) => save.hold?.());
    try {
        await replace();
    } catch (error) {
        for (const resume of resumes) resume?.();
        throw error;
    }
}

export function discardPendingSaves(nodeIds: ReadonlySet<string>): void {
    for (const save of pending) save.discard?.(nodeIds);
}
