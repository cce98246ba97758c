// Keystroke timing in a page: Event Timing entries of key presses, which the browser reports only
// for those over 16 ms, so the keys not reported count as fast.
import type { Page } from 'playwright-core';

/** Starts collecting the durations of slow key presses. */
export async function watchSlowKeys(page: Page): Promise<void> {
    await page.evaluate(() => {
        const w = window as unknown as { __slow: number[] };
        w.__slow = [];
        new PerformanceObserver((list) => {
            for (const entry of list.getEntries()) if (entry.name === 'keydown') w.__slow.push(entry.duration);
        }).observe({ type: 'event', durationThreshold: 16, buffered: false } as PerformanceObserverInit);
    });
}

/** The durations collected so far, slowest last. */
export async function slowKeys(page: Page): Promise<number[]> {
    return (await page.evaluate(() => (window as unknown as { __slow: number[] }).__slow)).sort((a, b) => a - b);
}
