// Reads that the page starts in bulk in the background (a profile per character when a book opens)
// go out a few at a time: hundreds sent at once would queue the reads of the screen the author opens
// meanwhile behind them, and their answers would take the page's main thread in one burst.

/** At most this many of one bulk read in flight. */
export const READS_IN_FLIGHT = 4;

/** The longest a background read waits for an idle moment of a busy page. */
export const IDLE_WAIT_MS = 1000;

/**
 * Settles at the page's next idle moment (at the latest after `timeoutMs`), or at once where the
 * browser gives no such signal. A background read that waits for it goes out, and is answered,
 * between the page's own work: sending a call costs the page's thread a little, and a hundred of them
 * while a screen is being drawn delay it noticeably.
 */
export function pageIdle(timeoutMs = IDLE_WAIT_MS): Promise<void> {
    if (typeof requestIdleCallback !== 'function') return Promise.resolve();
    return new Promise((resolve) => requestIdleCallback(() => resolve(), { timeout: timeoutMs }));
}

/**
 * `read` of every item, at most `inFlight` running at once; the answers in the items' order. Rejects
 * with the first failure, as `Promise.all` would (reads already running finish unheeded, and no
 * further one starts). With `waitTurn`, each read starts only once it has settled.
 */
export async function mapFewAtATime<T, R>(
    items: readonly T[],
    read: (item: T) => Promise<R>,
    inFlight = READS_IN_FLIGHT,
    waitTurn?: () => Promise<void>,
): Promise<R[]> {
    const answers: R[] = new Array<R>(items.length);
    let next = 0;
    let failed = false;
    const worker = async () => {
        while (!failed && next < items.length) {
            if (waitTurn) {
                await waitTurn();
                if (failed || next >= items.length) break;
            }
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
