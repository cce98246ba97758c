// The story brainstorm over a 60-chapter book, in Chromium against the test host with the model at
// velmora-fakes: every chapter is summarised (one model call each), the index is searched and the
// paths stream in. Prints the run's time and the longest main-thread task (Long Tasks API, which
// reports tasks over 50 ms); run by `make bench`.
import { openBrowser, startFakes, startHost, streamed, useModel, type FakeReply } from '../../ui/e2e/harness';

const CHAPTERS = 60;
const WORDS_PER_CHAPTER = 3_000;

function chapterHtml(index: number): string {
    const sentence = `In chapter ${index} the tide turned against the harbour town and its keeper of lights `;
    const words = sentence.trim().split(' ');
    const paragraphs: string[] = [];
    for (let made = 0; made < WORDS_PER_CHAPTER; made += 60) {
        const text: string[] = [];
        for (let i = 0; i < 60; i++) text.push(words[(made + i) % words.length]!);
        paragraphs.push(`<p>${text.join(' ')}.</p>`);
    }
    return paragraphs.join('');
}

function whole(content: string): FakeReply {
    return {
        content_type: 'application/json',
        pieces: [JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] })],
    };
}

const PATHS = JSON.stringify({
    paths: [1, 2, 3].map((n) => ({ title: `Path ${n}`, description: `Where the story could go, version ${n}. `.repeat(8) })),
});

describe('story brainstorm over 60 chapters', () => {
    it('summarises, searches and streams the paths', async () => {
        const host = await startHost();
        const browser = await openBrowser();
        const { fakes, stop } = await startFakes(['openai']);
        const { page } = browser;
        try {
            await page.goto(host.url);
            await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
            await page.evaluate(
                async ({ count, html }) => {
                    const bridge = window.__VELMORA_BRIDGE__!;
                    const books = (await bridge.invoke('get_books', {})) as { id: string }[];
                    for (let i = 0; i < count; i++)
                        await bridge.invoke('create_node', {
                            bookId: books[0]!.id,
                            parentId: null,
                            type: 'chapter',
                            title: `Chapter ${i + 1}`,
                            orderIndex: i,
                            content: html[i],
                        });
                },
                { count: CHAPTERS, html: Array.from({ length: CHAPTERS }, (_, i) => chapterHtml(i + 1)) },
            );
            await useModel(page, fakes.openai!);
            const pieces = PATHS.match(/.{1,12}/gs)!;
            await fakes.openai!.script('POST', '/v1/chat/completions', [
                ...Array.from({ length: CHAPTERS }, (_, i) => whole(`Chapter ${i + 1}: the tide turns and the keeper waits.`)),
                streamed(pieces),
            ]);
            await page.reload();
            await page.getByRole('button', { name: 'Story Brainstorm' }).waitFor();
            // The start-up's own work (the tree of 60 long chapters, the panel's chunk) is not the brainstorm's.
            await page.waitForFunction(() => !(document.querySelector('#chat-input') as HTMLInputElement | null)?.disabled);
            await page.waitForTimeout(1500);

            // Long tasks, and the frames whose work began with the click: the switch to the brainstorm
            // view is the frame's rendering, the rest is the brainstorm's.
            await page.evaluate(() => {
                const w = window as unknown as { __long: [number, number][]; __click: [number, number][] };
                w.__long = [];
                w.__click = [];
                new PerformanceObserver((list) => {
                    for (const entry of list.getEntries()) w.__long.push([entry.startTime, entry.duration]);
                }).observe({ type: 'longtask', buffered: false });
                new PerformanceObserver((list) => {
                    for (const frame of list.getEntries() as (PerformanceEntry & { scripts: { invoker: string }[] })[])
                        if (frame.scripts.some((script) => script.invoker.endsWith('.onclick')))
                            w.__click.push([frame.startTime, frame.startTime + frame.duration]);
                }).observe({ type: 'long-animation-frame', buffered: false } as PerformanceObserverInit);
            });
            const started = Date.now();
            await page.getByRole('button', { name: 'Story Brainstorm' }).click();
            // Polled cheaply in the page: a text query over the document every frame would itself make long tasks.
            await page.waitForFunction(
                () => [...document.querySelectorAll('.suggestion-card-title')].some((e) => e.textContent === 'Path 3'),
                undefined,
                { polling: 250, timeout: 240_000 },
            );
            const runMs = Date.now() - started;
            await page.waitForTimeout(500);
            const { long, click } = await page.evaluate(() => {
                const w = window as unknown as { __long: [number, number][]; __click: [number, number][] };
                return { long: w.__long, click: w.__click };
            });
            const onClick = ([start]: [number, number]) => click.some(([from, to]) => start >= from && start < to);
            const longest = (tasks: [number, number][]) => (tasks.length ? `${Math.max(...tasks.map(([, d]) => d)).toFixed(0)} ms` : 'under 50 ms');
            const run = long.filter((task) => !onClick(task));
            const calls = (await fakes.openai!.requests()).filter((r) => r.path === '/v1/chat/completions').length;

            console.log(
                `brainstorm: ${CHAPTERS} chapters of ${WORDS_PER_CHAPTER} words, ${calls} model calls, ${pieces.length} streamed pieces, ` +
                    `${runMs} ms from the click to the paths`,
            );
            console.log(
                `brainstorm: longest main-thread task of the run ${longest(run)} (${run.length} over 50 ms, ` +
                    `${run.filter(([, d]) => d > 100).length} over 100 ms); the click's own switch to the view ${longest(long.filter(onClick))}`,
            );
        } finally {
            await stop();
            await browser.close();
            await host.stop();
        }
    });
});
