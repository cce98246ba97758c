// Streamed pieces in a page: from each piece's arrival to the frame after it has been handled.
import type { Page } from 'playwright-core';

/** Starts timing every "ai-stream-token" event the page's listeners hear from now on. */
export async function watchStreamPaints(page: Page): Promise<void> {
    await page.evaluate(() => {
        const w = window as unknown as { __pieces: number[] };
        w.__pieces = [];
        const bridge = window.__VELMORA_BRIDGE__!;
        const listen = bridge.listen.bind(bridge);
        bridge.listen = (event, handler) =>
            listen(event, (e) => {
                if (event !== 'ai-stream-token') return handler(e);
                const arrived = performance.now();
                handler(e);
                requestAnimationFrame(() => setTimeout(() => w.__pieces.push(performance.now() - arrived), 0));
            });
    });
}

/** The times collected so far, shortest first. */
export async function streamPaints(page: Page): Promise<number[]> {
    return (await page.evaluate(() => (window as unknown as { __pieces: number[] }).__pieces)).sort((a, b) => a - b);
}
