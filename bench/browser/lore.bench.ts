// The lore and timeline lists with 300 entries each, an entry and an event opened from them, typing
// in the book details form, and the checkpoint list with 50 entries, in Chromium against the test
// host. Prints its figures; run by `make bench`.
import type { Page } from 'playwright-core';

import { openBrowser, startHost } from '../../ui/e2e/harness';
import { slowKeys, watchSlowKeys } from './keystrokes';
import { percentile } from './stats';

const ENTRIES = 300;
const CHECKPOINTS = 50;
const KEYSTROKES = 100;

/** From the click on a view's activity button until `done` holds and a frame has painted. */
async function timeView(page: Page, activity: string, done: string): Promise<number> {
    return page.evaluate(
        async ({ activity, done }) => {
            const started = performance.now();
            (document.querySelector(activity) as HTMLElement).click();
            while (!document.querySelector(done)) await new Promise((r) => setTimeout(r, 1));
            await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
            return performance.now() - started;
        },
        { activity, done },
    );
}

async function timeClick(page: Page, target: string, done: () => boolean): Promise<number> {
    return page.evaluate(
        async ({ target, done }) => {
            const holds = new Function(`return (${done})()`) as () => boolean;
            const started = performance.now();
            (document.querySelector(target) as HTMLElement).click();
            while (!holds()) await new Promise((r) => setTimeout(r, 1));
            await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
            return performance.now() - started;
        },
        { target, done: done.toString() },
    );
}

describe('lore, timeline, details and checkpoints', () => {
    it('paints the lists, opens an item, types in the details and lists checkpoints', async () => {
        const host = await startHost();
        const browser = await openBrowser();
        const { page } = browser;
        try {
            await page.goto(host.url);
            await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
            await page.evaluate(
                async ({ entries, checkpoints }) => {
                    const bridge = window.__VELMORA_BRIDGE__!;
                    const books = (await bridge.invoke('get_books', {})) as { id: string }[];
                    const bookId = books[0]!.id;
                    for (let i = 0; i < entries; i++) {
                        await bridge.invoke('create_setting', { bookId, title: `Place ${i + 1}`, settingType: 'Location' });
                        await bridge.invoke('create_timeline_event', { bookId, title: `Event ${i + 1}`, date: `Year ${i + 1}` });
                    }
                    for (let i = 0; i < checkpoints; i++)
                        await bridge.invoke('create_project_snapshot', { bookId, description: `Checkpoint ${i + 1}` });
                },
                { entries: ENTRIES, checkpoints: CHECKPOINTS },
            );
            await page.reload();
            await page.waitForFunction(() => Boolean(document.querySelector('#activity--setting')));

            // Each view once first, so its code is loaded; the figures are of the second opening.
            const loreDone = `[role="treeitem"][aria-label="Place ${ENTRIES}"]`;
            const timelineDone = '.timeline-row:nth-child(300)';
            await timeView(page, '#activity--setting', loreDone);
            await timeView(page, '#activity--timeline', timelineDone);
            await timeView(page, '#activity--chapters', '#chapter-tree');
            const loreMs = await timeView(page, '#activity--setting', loreDone);
            const entryMs = await timeClick(page, loreDone, () => {
                const input = document.querySelector('.lore-view input.bible-title-input') as HTMLInputElement | null;
                return Boolean(input && input.value === 'Place 300' && !input.disabled);
            });
            const timelineMs = await timeView(page, '#activity--timeline', timelineDone);
            const eventMs = await timeClick(page, '.timeline-row:nth-child(300) .timeline-row-main', () => {
                const input = document.querySelector('.event-view input.bible-title-input') as HTMLInputElement | null;
                return Boolean(input && input.value === 'Event 300');
            });

            // Typing in the details form: Event Timing entries of the key events (reported over 16 ms).
            await page.click('#activity--summary');
            await page.click('#summary--details');
            const description = page.getByPlaceholder('Full book description...');
            await description.waitFor();
            await watchSlowKeys(page);
            await description.click();
            // Slow enough that several autosaves run while typing goes on.
            for (let i = 0; i < KEYSTROKES; i++) await page.keyboard.type(i % 10 === 9 ? ' ' : 'x', { delay: i % 25 === 24 ? 1100 : 30 });
            await page.waitForTimeout(1500);
            const slow = await slowKeys(page);
            const keys = [...new Array(KEYSTROKES - slow.length).fill(8), ...slow];

            await page.click('#summary--export');
            const checkpointsMs = await timeClick(page, '#summary--history', () => document.querySelectorAll('.checkpoint-row').length === 50);

            const fmt = (ms: number) => (ms <= 16 ? '< 16' : ms.toFixed(0));
            console.info(
                [
                    `lore list: ${ENTRIES} entries painted ${loreMs.toFixed(0)} ms after the view was chosen; an entry filled ${entryMs.toFixed(0)} ms after its click`,
                    `timeline list: ${ENTRIES} events painted ${timelineMs.toFixed(0)} ms; an event filled ${eventMs.toFixed(0)} ms after its click`,
                    `details form: keystroke to paint over ${KEYSTROKES} keys (4 autosaves among them): median ${fmt(percentile(keys, 0.5))} ms, p95 ${fmt(percentile(keys, 0.95))} ms, ${slow.length} keys over 16 ms`,
                    `checkpoints: ${CHECKPOINTS} listed ${checkpointsMs.toFixed(0)} ms after the section was chosen`,
                ].join('\n'),
            );
        } finally {
            await browser.close();
            await host.stop();
        }
    });
});
