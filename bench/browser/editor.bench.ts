// The chapter editor in a 100,000-word chapter, in Chromium against the test host: how long the
// chapter takes to open, how long keystrokes take to paint (Event Timing), and how long the find
// marks take. Prints its figures; run by `make bench`.
import { openBrowser, startHost } from '../../ui/e2e/harness';
import { slowKeys, watchSlowKeys } from './keystrokes';

const WORDS = 100_000;
const KEYSTROKES = 200;

function chapterHtml(): string {
    const sentence = 'The clockwork city hummed beneath a copper sky while the detective walked on ';
    const perParagraph = 50;
    const words = sentence.trim().split(' ');
    const paragraphs: string[] = [];
    for (let made = 0; made < WORDS; made += perParagraph) {
        const text: string[] = [];
        for (let i = 0; i < perParagraph; i++) text.push(words[(made + i) % words.length]!);
        paragraphs.push(`<p>${text.join(' ')}.</p>`);
    }
    return paragraphs.join('');
}

function percentile(sorted: number[], p: number): number {
    if (sorted.length === 0) return 0;
    return sorted[Math.min(sorted.length - 1, Math.floor((sorted.length - 1) * p))]!;
}

describe('editor in a 100,000-word chapter', () => {
    it('opens, types and finds', async () => {
        const host = await startHost();
        const browser = await openBrowser();
        const { page } = browser;
        try {
            await page.goto(host.url);
            await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
            await page.evaluate(async (content) => {
                const bridge = window.__VELMORA_BRIDGE__!;
                const books = (await bridge.invoke('get_books', {})) as { id: string }[];
                await bridge.invoke('create_node', {
                    bookId: books[0]!.id,
                    parentId: null,
                    type: 'chapter',
                    title: 'Long Chapter',
                    orderIndex: 99,
                    content,
                });
            }, chapterHtml());
            await page.reload();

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
                    if (text && text.childElementCount > 1000) break;
                    await new Promise((r) => setTimeout(r, 5));
                }
                await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
                return performance.now() - started;
            });

            // Typing: Event Timing entries of every key event (the browser reports those over 16 ms).
            await watchSlowKeys(page);
            await page.locator('.ProseMirror p').nth(1000).click();
            for (let i = 0; i < KEYSTROKES; i++) await page.keyboard.type(i % 10 === 9 ? ' ' : 'x', { delay: 30 });
            await page.waitForTimeout(1500);
            const slow = await slowKeys(page);
            // Keys under 16 ms are not reported: they count as fast.
            const all = [...new Array(KEYSTROKES - slow.length).fill(8), ...slow].sort((a, b) => a - b);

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

            console.log(`editor: open 100k-word chapter ${openMs.toFixed(0)} ms`);
            console.log(
                `editor: keystroke to paint over ${KEYSTROKES} keys: median ${percentile(all, 0.5) <= 16 ? '< 16' : percentile(all, 0.5).toFixed(0)} ms, ` +
                    `p95 ${percentile(all, 0.95) <= 16 ? '< 16' : percentile(all, 0.95).toFixed(0)} ms, ${slow.length} keys over 16 ms` +
                    (slow.length ? ` (slowest ${slow.at(-1)!.toFixed(0)} ms)` : ''),
            );
            console.log(`editor: find marks (${marks} marked around the screen) ${findMs.toFixed(0)} ms`);
        } finally {
            await browser.close();
            await host.stop();
        }
    });
});
