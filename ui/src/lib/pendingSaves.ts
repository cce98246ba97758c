// Work the author has typed but that is not stored yet registers a flush here, so the frame can
// write everything out at once (before a snapshot restore replaces the book, for instance).
type Flush = () => Promise<void>;

const flushes = new Set<Flush>();

export function registerPendingSave(flush: Flush): () => void {
    flushes.add(flush);
    return () => flushes.delete(flush);
}

/** Starts every pending save now and resolves when all of them have been answered. */
export async function flushPendingSaves(): Promise<void> {
    await Promise.allSettled([...flushes].map((flush) => flush()));
}
