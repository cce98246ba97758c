// The characters view of a 300-character book, in Chromium against the test host: how long the list
// takes to paint (first opening with its chunk, and again), how long a selected character's view
// takes to fill, how long keystrokes in a profile field take to paint while the autosave runs, and a
// 5 MiB portrait: the longest main-thread task while it is prepared and sent, the time to the stored
// answer, and Guess with AI's base64 of it. Prints its figures; run by `make bench`.
import { openBrowser, startHost } from '../../ui/e2e/harness';
import { slowKeys, watchSlowKeys } from './keystrokes';
import { percentile } from './stats';

const CHARACTERS = 300;
const KEYSTROKES = 200;
const PORTRAIT_BYTES = 5 * 1024 * 1024;

describe('characters view of a 300-character book', () => {
    it('paints, fills, types and uploads', async () => {
        const host = await startHost();
        const browser = await openBrowser();
        const { page } = browser;
        try {
            await page.goto(host.url);
            await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
            await page.evaluate(async (count) => {
                const bridge = window.__VELMORA_BRIDGE__!;
                const books = (await bridge.invoke('get_books', {})) as { id: string }[];
                const bookId = books[0]!.id;
                for (let start = 0; start < count; start += 25) {
                    await Promise.all(
                        Array.from({ length: Math.min(25, count - start) }, async (_, i) => {
                            const n = start + i + 1;
                            const id = (await bridge.invoke('create_character', { bookId, title: `Figure ${n}` })) as string;
                            await bridge.invoke('update_character_profile', {
                                nodeId: id,
                                goals: `Goal of figure ${n}: to cross the river before the bells.`,
                                personality: 'Careful, loyal, stubborn.',
                                appearance: 'Tall, grey coat.',
                                allies: 'The ferryman',
                                enemies: 'The toll keeper',
                            });
                        }),
                    );
                }
            }, CHARACTERS);
            await page.reload();
            await page.getByRole('tab', { name: 'Characters' }).waitFor();
            // Every command is a request here; keep all their timings, not the browser's first 250.
            await page.evaluate(() => performance.setResourceTimingBufferSize(100_000));

            // The list: from the tab's click to the frame after the last row is in.
            const paintList = () =>
                page.evaluate(async (count) => {
                    const tab = document.getElementById('activity--characters') as HTMLElement;
                    const started = performance.now();
                    tab.click();
                    while (document.querySelectorAll('#characters-tree [role="treeitem"]').length < count)
                        await new Promise((r) => setTimeout(r, 1));
                    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
                    const ended = performance.now();
                    // The list's own read, and the other commands the page sent meanwhile.
                    const calls = (performance.getEntriesByType('resource') as PerformanceResourceTiming[]).filter(
                        (e) => e.name.includes('/invoke/') && e.startTime >= started && e.startTime <= ended,
                    );
                    const list = calls.find((e) => e.name.includes('get_nodes_by_type'));
                    return {
                        ms: ended - started,
                        readMs: list ? list.responseEnd - list.startTime : -1,
                        listAnsweredAt: list ? list.responseEnd - started : -1,
                        others: calls.length - (list ? 1 : 0),
                    };
                }, CHARACTERS);
            const firstListMs = await paintList();
            await page.getByRole('tab', { name: 'Chapters' }).click();
            await page.waitForTimeout(300);
            const listMs = await paintList();

            // A selected character: from the row's click to its Goals shown in an editable box.
            const fill = (title: string) =>
                page.evaluate(async (name) => {
                    const item = [...document.querySelectorAll('#characters-tree [role="treeitem"]')].find(
                        (e) => e.getAttribute('aria-label') === name,
                    ) as HTMLElement;
                    const started = performance.now();
                    item.click();
                    for (;;) {
                        const goals = [...document.querySelectorAll('textarea')].find((t) => t.value.startsWith('Goal of'));
                        if (goals && !goals.disabled && document.querySelector<HTMLInputElement>('.character-name')?.value === name) break;
                        await new Promise((r) => setTimeout(r, 1));
                    }
                    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
                    return performance.now() - started;
                }, title);
            const fills: number[] = [];
            for (const n of [150, 7, 299, 42, 201]) fills.push(await fill(`Figure ${n}`));
            fills.sort((a, b) => a - b);

            // Typing in Goals: Event Timing of every key (the browser reports those over 16 ms); the
            // autosave runs a second after each pause.
            await watchSlowKeys(page);
            const goals = page.getByLabel('Goals & Motivation', { exact: true });
            await goals.click();
            await page.keyboard.press('End');
            for (let i = 0; i < KEYSTROKES; i++) {
                await page.keyboard.type(i % 10 === 9 ? ' ' : 'x', { delay: 30 });
                if (i % 50 === 49) await page.waitForTimeout(1200); // let an autosave run mid-typing
            }
            await page.waitForTimeout(1500);
            const slow = await slowKeys(page);
            const keys = [...new Array(Math.max(0, KEYSTROKES - slow.length)).fill(8), ...slow].sort((a, b) => a - b);
            const saves = await page.evaluate(() => performance.getEntriesByType('resource').filter((e) => e.name.includes('update_character_profile')).length);

            // The 5 MiB portrait: long tasks while the bytes are read, prepared and sent, and the
            // time from choosing the file to the picture shown from the stored profile.
            await page.evaluate(() => {
                const w = window as unknown as { __long: number[] };
                w.__long = [];
                new PerformanceObserver((list) => {
                    for (const entry of list.getEntries()) w.__long.push(entry.duration);
                }).observe({ type: 'longtask', buffered: false });
            });
            // The file is made in the page and handed to the chooser as a drop would, so that the
            // harness's own transfer of 5 MiB into the page is not counted; it is made in a task of its
            // own before the timing starts, so that its making is not counted as the page's long task.
            await page.evaluate((size) => {
                const bytes = new Uint8Array(size);
                bytes.set([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
                for (let i = 8; i < size; i++) bytes[i] = (i * 131) & 0xff;
                (window as unknown as { __portrait: File }).__portrait = new File([bytes], 'portrait.png', { type: 'image/png' });
            }, PORTRAIT_BYTES);
            await page.waitForTimeout(500);
            const uploadStarted = Date.now();
            await page.evaluate(() => {
                const input = document.querySelector('[data-testid="avatar-file"]') as HTMLInputElement;
                const files = new DataTransfer();
                files.items.add((window as unknown as { __portrait: File }).__portrait);
                (window as unknown as { __long: number[] }).__long.length = 0;
                input.files = files.files;
                input.dispatchEvent(new Event('change', { bubbles: true }));
            });
            await page.getByAltText('Avatar').waitFor({ timeout: 60_000 });
            const uploadMs = Date.now() - uploadStarted;
            const uploadCalls = await page.evaluate(() =>
                (performance.getEntriesByType('resource') as PerformanceResourceTiming[])
                    .filter((e) => /upload_character_image|get_character_profile/.test(e.name))
                    .slice(-2)
                    .map((e) => `${e.name.split('/invoke/')[1]} ${(e.responseEnd - e.startTime).toFixed(0)} ms`)
                    .join(', '),
            );
            const uploadLong = await page.evaluate(() => (window as unknown as { __long: number[] }).__long.splice(0));

            // Guess with AI: the base64 of the stored picture, then the call (which fails at once,
            // with no model set up); from the click to the notice.
            await page.getByRole('button', { name: 'Save Style Recipe' }).click();
            const guessStarted = Date.now();
            await page.getByRole('button', { name: 'Guess with AI' }).click();
            await page.waitForFunction(
                () => performance.getEntriesByType('resource').some((e) => e.name.includes('/invoke/ai_guess_style_from_image')),
                undefined,
                { timeout: 60_000 },
            );
            const guessMs = Date.now() - guessStarted;
            const guessLong = await page.evaluate(() => (window as unknown as { __long: number[] }).__long.splice(0));

            const longest = (tasks: number[]) => (tasks.length ? `${Math.max(...tasks).toFixed(0)} ms` : 'none over 50 ms');
            const listLine = (l: typeof firstListMs) =>
                `${l.ms.toFixed(0)} ms (its read answered after ${l.listAnsweredAt.toFixed(0)} ms, ${l.readMs.toFixed(0)} ms in flight, beside ${l.others} other commands)`;
            console.log(`characters: list of ${CHARACTERS} painted: first opening (with its chunk) ${listLine(firstListMs)}; again ${listLine(listMs)}`);
            console.log(
                `characters: selected character's view filled: median ${percentile(fills, 0.5).toFixed(0)} ms, slowest ${fills.at(-1)!.toFixed(0)} ms (${fills.length} characters)`,
            );
            console.log(
                `characters: keystroke to paint in Goals over ${KEYSTROKES} keys (${saves} autosaves meanwhile): median ${percentile(keys, 0.5) <= 16 ? '< 16' : percentile(keys, 0.5).toFixed(0)} ms, ` +
                    `p95 ${percentile(keys, 0.95) <= 16 ? '< 16' : percentile(keys, 0.95).toFixed(0)} ms, ${slow.length} keys over 16 ms` +
                    (slow.length ? ` (slowest ${slow.at(-1)!.toFixed(0)} ms)` : ''),
            );
            console.log(
                `characters: 5 MiB portrait: chosen to shown ${uploadMs} ms (${uploadCalls}); longest main-thread task ${longest(uploadLong)} (${uploadLong.length} over 50 ms)`,
            );
            console.log(
                `characters: Guess with AI on it: click to the command answered ${guessMs} ms; longest main-thread task ${longest(guessLong)} (${guessLong.length} over 50 ms)`,
            );
        } finally {
            await browser.close();
            await host.stop();
        }
    });
});
