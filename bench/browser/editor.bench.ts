// The chapter editor in a 100,000-word chapter, in Chromium against the test host: how long the
// chapter takes to open, how long keystrokes take to paint (Event Timing), also while a save of the
// chapter is on its way, how long a streamed piece of generated text takes to paint, and how long
// the find marks take. Beside them, the same text in a bare editable page of the same browser (with
// and without the editor's off-screen CSS, and grouped in sections) shows what the browser itself
// costs per keystroke.
// Prints its figures; run by `make bench`. Functions sent to the page use its own globals only.
import type { Page } from 'playwright-core';

import { createChapter, openBrowser, startFakes, startHost, streamed, useModel } from '../../ui/e2e/harness';
import { streamPaints, watchStreamPaints } from './streamPaints';
import { loadAverages, percentile } from './stats';

const WORDS = 100_000;
const KEYSTROKES = 200;
/** Keys typed right after a save of the chapter starts, in bursts. */
const SAVE_BURSTS = 8;
const KEYS_PER_BURST = 12;
const STREAM_PIECES = 200;
const PIECE_MS = 20;

function paragraphs(): string[] {
    const sentence = 'The clockwork city hummed beneath a copper sky while the detective walked on ';
    const perParagraph = 50;
    const words = sentence.trim().split(' ');
    const made: string[] = [];
    for (let count = 0; count < WORDS; count += perParagraph) {
        const text: string[] = [];
        for (let i = 0; i < perParagraph; i++) text.push(words[(count + i) % words.length]!);
        made.push(`<p>${text.join(' ')}.</p>`);
    }
    return made;
}

const shown = (value: number) => (value <= 16 ? '< 16' : value.toFixed(0));

/**
 * Records every key press's time stamp and the Event Timing duration of those over 16 ms (the
 * browser reports no shorter ones), so any stretch of the typing can be read afterwards.
 */
async function watchKeys(page: Page): Promise<void> {
    await page.evaluate(() => {
        const w = window as unknown as { __keys: number[]; __slow: [number, number][] };
        w.__keys = [];
        w.__slow = [];
        document.addEventListener('keydown', (event) => w.__keys.push(event.timeStamp), { capture: true });
        new PerformanceObserver((list) => {
            for (const entry of list.getEntries())
                if (entry.name === 'keydown') w.__slow.push([entry.startTime, entry.duration]);
        }).observe({ type: 'event', durationThreshold: 16, buffered: false } as PerformanceObserverInit);
    });
}

/** Durations of the keys pressed inside the windows (all keys when none given); unreported ones count as 8 ms. */
async function keyDurations(page: Page, windows?: [number, number][]): Promise<number[]> {
    const durations = await page.evaluate((within) => {
        const w = window as unknown as { __keys: number[]; __slow: [number, number][] };
        const inside = (t: number) => !within || within.some(([from, to]) => t >= from && t <= to);
        // An entry's start is its event's time stamp.
        const duration = (t: number) => w.__slow.find(([start]) => Math.abs(start - t) < 1)?.[1] ?? 8;
        return w.__keys.filter(inside).map(duration);
    }, windows ?? null);
    return durations.sort((a, b) => a - b);
}

function keyLine(label: string, durations: number[]): string {
    const slow = durations.filter((d) => d > 16);
    return (
        `${label}: keystroke to paint over ${durations.length} keys: median ${shown(percentile(durations, 0.5))} ms, ` +
        `p95 ${shown(percentile(durations, 0.95))} ms, ${slow.length} keys over 16 ms` +
        (slow.length ? ` (slowest ${slow.at(-1)!.toFixed(0)} ms)` : '')
    );
}

async function typeKeys(page: Page, count: number): Promise<void> {
    for (let i = 0; i < count; i++) await page.keyboard.type(i % 10 === 9 ? ' ' : 'x', { delay: 30 });
}

/** How the bare page shows the paragraphs: as they are, or with the editor's off-screen CSS on each
 * paragraph, or with it on sections of `SECTION_BLOCKS` paragraphs (a layout the editor does not use:
 * it shows what fewer top-level boxes would save). */
type BareLayout = 'plain' | 'off-screen' | 'sections';
const SECTION_BLOCKS = 50;

/** The same paragraphs in an editable page without any editor, typed into the same way. */
async function bareAnchor(page: Page, blocks: string[], layout: BareLayout): Promise<number[]> {
    const css =
        layout === 'off-screen'
            ? '#text > * { content-visibility: auto; contain-intrinsic-size: auto 3lh; }'
            : layout === 'sections'
              ? `#text > section { content-visibility: auto; contain-intrinsic-size: auto ${SECTION_BLOCKS * 3}lh; }`
              : '';
    let html = blocks.join('');
    if (layout === 'sections') {
        const sections: string[] = [];
        for (let i = 0; i < blocks.length; i += SECTION_BLOCKS)
            sections.push(`<section>${blocks.slice(i, i + SECTION_BLOCKS).join('')}</section>`);
        html = sections.join('');
    }
    await page.setContent(
        `<!doctype html><html><head><style>body{margin:0}#wrap{height:100vh;overflow-y:auto}` +
            `#text{max-width:700px;margin:0 auto;font:16px/1.6 serif;outline:none}${css}</style></head>` +
            `<body><div id="wrap"><div id="text" contenteditable="true">${html}</div></div></body></html>`,
    );
    await watchKeys(page);
    await page.locator('#text p').nth(1000).click();
    await typeKeys(page, KEYSTROKES);
    await page.waitForTimeout(1000);
    return keyDurations(page);
}

describe('editor in a 100,000-word chapter', () => {
    it('opens, types, streams and finds', async () => {
        const host = await startHost();
        const browser = await openBrowser();
        const { fakes, stop } = await startFakes(['openai']);
        const { page } = browser;
        const blocks = paragraphs();
        const html = blocks.join('');
        try {
            const anchorPage = await browser.context.newPage();
            const bare = await bareAnchor(anchorPage, blocks, 'plain');
            const bareHidden = await bareAnchor(anchorPage, blocks, 'off-screen');
            const bareSections = await bareAnchor(anchorPage, blocks, 'sections');
            await anchorPage.close();

            await page.goto(host.url);
            await useModel(page, fakes.openai!);
            await createChapter(page, 'Long Chapter', html, 99);

            // Opening: from the click to the last paragraph shown in an editable text.
            const row = page.getByRole('treeitem', { name: 'Long Chapter' });
            await row.waitFor();
            const openMs = await page.evaluate(async () => {
                const item = [...document.querySelectorAll('[role="treeitem"]')].find(
                    (e) => e.getAttribute('aria-label') === 'Long Chapter',
                ) as HTMLElement;
                const started = performance.now();
                item.click();
                for (;;) {
                    const text = document.querySelector('.ProseMirror[contenteditable="true"]');
                    if (text && text.querySelectorAll('p').length > 1000) break;
                    await new Promise((r) => setTimeout(r, 5));
                }
                await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
                return performance.now() - started;
            });

            // Typing in the middle of the chapter, every ten keys a space.
            await watchKeys(page);
            await page.locator('.ProseMirror p').nth(1000).click();
            await typeKeys(page, KEYSTROKES);
            await page.waitForTimeout(1500);
            const typing = await keyDurations(page);

            // Typing while the chapter's save is on its way: each burst starts as the save after the
            // previous one's pause is sent, and the keys pressed from then until its answer has been
            // handled (and the tree reloaded) are counted.
            await page.evaluate(() => {
                const w = window as unknown as { __saves: [number, number][] };
                w.__saves = [];
                const bridge = window.__VELMORA_BRIDGE__!;
                const invoke = bridge.invoke.bind(bridge);
                bridge.invoke = async (cmd, args) => {
                    if (cmd !== 'update_node_content') return invoke(cmd, args);
                    const span: [number, number] = [performance.now(), Infinity];
                    w.__saves.push(span);
                    try {
                        return await invoke(cmd, args);
                    } finally {
                        // The answer's own work (status, tree reload) runs after it settles.
                        setTimeout(() => (span[1] = performance.now() + 250), 0);
                    }
                };
            });
            await typeKeys(page, 1);
            for (let burst = 0; burst < SAVE_BURSTS; burst++) {
                await page.waitForFunction(
                    (count) => (window as unknown as { __saves: unknown[] }).__saves.length > count,
                    burst,
                    { polling: 1 },
                );
                await typeKeys(page, KEYS_PER_BURST);
            }
            await page.waitForTimeout(1500);
            const saves = await page.evaluate(() => (window as unknown as { __saves: [number, number][] }).__saves);
            const duringSave = await keyDurations(page, saves);

            // A streamed continuation at the cursor, a piece every 20 ms as a fast model writes: from a
            // piece's arrival to the frame after it.
            const pieces = Array.from({ length: STREAM_PIECES }, (_, i) => (i % 40 === 39 ? 'the end.\n\n' : 'word '));
            await fakes.openai!.script('POST', '/v1/chat/completions', [{ ...streamed(pieces), piece_ms: PIECE_MS }]);
            await watchStreamPaints(page);
            await page.keyboard.press('Control+j');
            await page.getByRole('button', { name: 'Continue', exact: true }).click();
            // A CSS selector: waiting on a text would read the whole chapter's text at every poll.
            await page.locator('.ai-result-bar').waitFor({ timeout: 120_000 });
            const paints = await streamPaints(page);
            await page.keyboard.press('Control+Enter');

            const findMs = await page.evaluate(async () => {
                const editor = document.querySelector('.ProseMirror') as HTMLElement;
                editor.dispatchEvent(new KeyboardEvent('keydown', { key: 'f', ctrlKey: true, bubbles: true }));
                await new Promise((r) => setTimeout(r, 50));
                const box = document.querySelector('.find-bar input') as HTMLInputElement;
                const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
                const started = performance.now();
                setter.call(box, 'detective');
                box.dispatchEvent(new Event('input', { bubbles: true }));
                await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
                return performance.now() - started;
            });
            const marks = await page.locator('.ProseMirror .bg-yellow-400\\/30').count();

            console.log(`editor: load ${loadAverages()}`);
            console.log(`editor: open 100k-word chapter ${openMs.toFixed(0)} ms`);
            console.log(keyLine('editor', typing));
            console.log(keyLine(`editor, ${saves.length} saves on their way`, duringSave));
            console.log(keyLine('bare editable page', bare));
            console.log(keyLine('bare editable page with the off-screen CSS', bareHidden));
            console.log(keyLine(`bare editable page in sections of ${SECTION_BLOCKS} with the off-screen CSS`, bareSections));
            console.log(
                `editor: streamed piece to paint over ${paints.length} pieces: median ${percentile(paints, 0.5).toFixed(1)} ms, ` +
                    `p95 ${percentile(paints, 0.95).toFixed(1)} ms`,
            );
            console.log(`editor: find marks (${marks} marked around the screen) ${findMs.toFixed(0)} ms`);
        } finally {
            await stop();
            await browser.close();
            await host.stop();
        }
    });
});
