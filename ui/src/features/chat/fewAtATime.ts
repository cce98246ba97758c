// Reads that the page starts in bulk in the background (a profile per character when a book opens)
// go out a few at a time: hundreds sent at once would queue the reads of the screen the author opens
// meanwhile behind them, and their answers would take the page's main thread in one burst.

/** At most this many of one bulk read in flight. */
export const READS_IN_FLIGHT = 4;

/**
 * `read` of every item, at most `inFlight` running at once; the answers in the items' order. Rejects
 * with the first failure, as `Promise.all` would (reads already running finish unheeded, and no
 * further one starts).
 */
export async function mapFewAtATime<T, R>(
    items: readonly T[],
    read: (item: T) => Promise<R>,
    inFlight = READS_IN_FLIGHT,
): Promise<R[]> {
    const answers: R[] = new Array<R>(items.length);
    let next = 0;
    let failed = false;
    const worker = async () => {
        while (!failed && next < items.length) {
            const at = next++;
            try {
                answers[at] = await read(items[at]!);
            } catch (error) {
                failed = true;
                throw error;
            }
        }
    };
    await Promise.all(Array.from({ length: Math.min(inFlight, items.length) }, worker));
    return answers;
}
