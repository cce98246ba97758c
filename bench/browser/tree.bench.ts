// The manuscript tree of a 500-node book, in Chromium against the test host: how long the whole tree
// takes to paint with every entry expanded, how smoothly a row drags (frames per second while the
// pointer moves), and how long a search answers after its debounce. Prints its figures; run by
// `make bench`.
import { openBrowser, startHost } from '../../ui/e2e/harness';
import { median, percentile } from './stats';

const PARTS = 20;
const CHAPTERS_PER_PART = 24;
const SEARCH_RUNS = 10;

describe('manuscript tree of a 500-node book', () => {
    it('paints, drags and searches', async () => {
        const host = await startHost();
        const browser = await openBrowser();
        const { page } = browser;
        try {
            await page.goto(host.url);
            await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
            // 20 parts of 24 chapters on top of the sample book's 3 nodes and a few characters.
            const made = await page.evaluate(
                async ({ parts, chapters }) => {
                    const bridge = window.__VELMORA_BRIDGE__!;
                    const books = (await bridge.invoke('get_books', {})) as { id: string }[];
                    const bookId = books[0]!.id;
                    for (let p = 0; p < parts; p++) {
                        const parentId = (await bridge.invoke('create_node', {
                            bookId,
                            type: 'section',
                            title: `Part ${p + 1}`,
                            orderIndex: p + 1,
                        })) as string;
                        await Promise.all(
                            Array.from({ length: chapters }, (_, c) =>
                                bridge.invoke('create_node', {
                                    bookId,
                                    parentId,
                                    type: 'chapter',
                                    title: `Chapter ${p + 1}.${c + 1}`,
                                    orderIndex: c,
                                    content: `<p>Part ${p + 1}, chapter ${c + 1}: the lighthouse keeper counts ships.</p>`,
                                }),
                            ),
                        );
                    }
                    const nodes = (await bridge.invoke('get_nodes', { bookId })) as unknown[];
                    return nodes.length;
                },
                { parts: PARTS, chapters: CHAPTERS_PER_PART },
            );
            await page.reload();
            await page.locator('#chapter-tree [role="treeitem"][aria-label="Part 20"]').waitFor();

            // Paint: with every other part open, opening the last one redraws all 500 rows; from the key
            // press to the frame after the last row is in.
            const paintMs = await page.evaluate(async () => {
                const rows = () => [...document.querySelectorAll('#chapter-tree [role="treeitem"]')];
                const collapsed = () => rows().filter((r) => r.getAttribute('aria-expanded') === 'false');
                const press = (row: Element) =>
                    row.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', bubbles: true }));
                while (collapsed().length > 1) {
                    press(collapsed()[0] as Element);
                    await new Promise((r) => setTimeout(r, 0));
                }
                await new Promise((r) => setTimeout(r, 500));
                const started = performance.now();
                press(collapsed()[0] as Element);
                while (collapsed().length) await new Promise((r) => setTimeout(r, 0));
                await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
                return { ms: performance.now() - started, rows: rows().length };
            });

            // Dragging: frames painted while a row travels over 40 rows and back.
            const first = page.locator('#chapter-tree [role="treeitem"][aria-label="Chapter 1.1"]');
            const box = (await first.boundingBox())!;
            await page.evaluate(() => {
                const w = window as unknown as { __frames: number[]; __counting: boolean };
                w.__frames = [];
                w.__counting = true;
                const tick = (t: number) => {
                    w.__frames.push(t);
                    if (w.__counting) requestAnimationFrame(tick);
                };
                requestAnimationFrame(tick);
            });
            await page.mouse.move(box.x + 40, box.y + box.height / 2);
            await page.mouse.down();
            // Half way the row must be picked up and 40 rows down, or the frames timed no drag at all.
            const halfWay = async () =>
                page.evaluate(() => {
                    const tree = document.querySelector('#chapter-tree [role="tree"]');
                    const row = document.querySelector('#chapter-tree [role="treeitem"].is-dragging');
                    return {
                        picked: Boolean(tree?.classList.contains('is-dragging')),
                        row: row?.getAttribute('aria-label') ?? null,
                        movedPx: row ? new DOMMatrixReadOnly(getComputedStyle(row).transform).m42 : 0,
                    };
                });
            let midway: Awaited<ReturnType<typeof halfWay>> | null = null;
            for (let step = 1; step <= 120; step++) {
                const offset = (step <= 60 ? step : 120 - step) * box.height * (40 / 60);
                await page.mouse.move(box.x + 40, box.y + box.height / 2 + offset);
                if (step === 60) midway = await halfWay();
            }
            await page.keyboard.press('Escape');
            await page.mouse.up();
            if (!midway?.picked || midway.row !== 'Chapter 1.1' || midway.movedPx < 30 * box.height)
                throw new Error(`the drag did not carry Chapter 1.1 down 40 rows: ${JSON.stringify(midway)}`);
            const frames = await page.evaluate(() => {
                const w = window as unknown as { __frames: number[]; __counting: boolean };
                w.__counting = false;
                return w.__frames;
            });
            const gaps = frames.slice(1).map((t, i) => t - (frames[i] as number));
            if (gaps.length < 10) throw new Error(`only ${frames.length} frames painted during the drag`);
            const fps = 1000 / median(gaps);
            // Frames are counted in whole display refreshes, so the median hides slow frames; the
            // 90th percentile and the frames over one refresh show them.
            const slowFrames = gaps.filter((gap) => gap > 20).length;

            // Search: from the debounce's end (the command sent) to the hits painted.
            await page.getByRole('button', { name: 'Search', exact: true }).click();
            const searchBox = page.getByRole('searchbox');
            const searchMs: number[] = [];
            await page.evaluate(() => {
                const w = window as unknown as { __sent: number };
                const bridge = window.__VELMORA_BRIDGE__!;
                const invoke = bridge.invoke.bind(bridge);
                bridge.invoke = (cmd, args) => {
                    if (cmd === 'search_nodes') w.__sent = performance.now();
                    return invoke(cmd, args);
                };
            });
            for (let run = 0; run < SEARCH_RUNS; run++) {
                await page.evaluate(() => void ((window as unknown as { __sent: number }).__sent = 0));
                await searchBox.fill(`chapter ${run + 3}:`);
                searchMs.push(
                    await page.evaluate(async (title) => {
                        const w = window as unknown as { __sent: number };
                        const shown = () =>
                            [...document.querySelectorAll('.search-hit-title')].some((e) => e.textContent === title);
                        while (!w.__sent || !shown()) await new Promise((r) => setTimeout(r, 1));
                        await new Promise((r) => requestAnimationFrame(r));
                        return performance.now() - w.__sent;
                    }, `Chapter 1.${run + 3}`),
                );
            }

            // The backend's share: the same search straight through the bridge.
            const backendMs: number[] = await page.evaluate(async (runs) => {
                const bridge = window.__VELMORA_BRIDGE__!;
                const books = (await bridge.invoke('get_books', {})) as { id: string }[];
                const times: number[] = [];
                for (let run = 0; run < runs; run++) {
                    const started = performance.now();
                    await bridge.invoke('search_nodes', { bookId: books[0]!.id, query: `chapter ${run + 3}:` });
                    times.push(performance.now() - started);
                }
                return times;
            }, SEARCH_RUNS);

            console.info(
                [
                    `tree: ${made} nodes, ${paintMs.rows} rows painted expanded in ${paintMs.ms.toFixed(0)} ms`,
                    `drag: ${fps.toFixed(0)} frames per second (median frame ${median(gaps).toFixed(1)} ms, 90th percentile ${percentile(gaps, 0.9).toFixed(1)} ms, ${slowFrames} of ${gaps.length} frames over 20 ms)`,
                    `search: answered and painted ${median(searchMs).toFixed(0)} ms after the debounce (median of ${SEARCH_RUNS}; the command alone ${median(backendMs).toFixed(0)} ms)`,
                ].join('\n'),
            );
        } finally {
            await browser.close();
            await host.stop();
        }
    });
});
