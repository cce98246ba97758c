// A 300-page PDF imported through the import view, in Chromium against the test host, as an author
// does it: the file chosen, its text extracted in the page and sent to the backend. Reports the time
// from the click to the extracted text being sent and to the success shown, and the page's longest
// main-thread task in each stretch (Long Tasks). Beside them, in the same run: the extractor's own
// getTextContent over every page in the same browser, and poppler's pdftotext over the same file.
// Prints its figures; run by `make bench`. Functions sent to the page use its own globals only.
import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync } from 'node:fs';
import { mkdtemp, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { openBrowser, startHost } from '../../ui/e2e/harness';
import { pdfDocument, type PdfLine } from '../../ui/e2e/pdfFile';
import { loadAverages } from './stats';

const PAGES = 300;
const PAGES_PER_CHAPTER = 12;
const LINES_PER_PAGE = 46;
const LINE_GAP = 14;

const WORDS = (
    'the keeper climbed the stair at dusk and trimmed the wick while the sea threw itself against ' +
    'the rocks below and far out a ship that should not have been there turned its lights toward shore'
).split(' ');

/** Body lines of about twelve words, a new paragraph every seventh line, a heading per chapter. */
function manuscriptPages(): PdfLine[][] {
    const pages: PdfLine[][] = [];
    let word = 0;
    for (let number = 0; number < PAGES; number++) {
        const lines: PdfLine[] = [];
        let y = 740;
        if (number % PAGES_PER_CHAPTER === 0) {
            lines.push({ text: `Chapter ${number / PAGES_PER_CHAPTER + 1}`, size: 24, x: 72, y });
            y -= 40;
        }
        for (let line = 0; y > 60 && line < LINES_PER_PAGE; line++) {
            const text: string[] = [];
            for (let i = 0; i < 12; i++) text.push(WORDS[word++ % WORDS.length]!);
            const endsParagraph = line % 7 === 6;
            lines.push({ text: text.join(' ') + (endsParagraph ? '.' : ''), size: 11, x: 72, y });
            y -= endsParagraph ? LINE_GAP * 2 : LINE_GAP;
        }
        pages.push(lines);
    }
    return pages;
}

/** The interface's built chunk of the extractor and of its worker, as addresses under the page. */
function extractorChunks(dist: string): { module: string; worker: string } {
    const assets = readdirSync(join(dist, 'assets'));
    const module = assets.find((name) => /^pdf-[\w-]+\.js$/.test(name));
    const worker = assets.find((name) => /^pdf\.worker\.min-[\w-]+\.mjs$/.test(name));
    if (!module || !worker) throw new Error(`no extractor chunks in ${dist}/assets`);
    return { module: `/assets/${module}`, worker: `/assets/${worker}` };
}

describe('a 300-page PDF imported', () => {
    it('extracts through the import view, beside the bare extractor and pdftotext', async () => {
        const files = await mkdtemp(join(tmpdir(), 'velmora-bench-pdf-'));
        const path = join(files, 'Long Manuscript.pdf');
        const pdf = pdfDocument(manuscriptPages());
        await writeFile(path, pdf);
        const host = await startHost();
        const browser = await openBrowser();
        const { page } = browser;
        try {
            await page.goto(host.url);
            await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));

            // Anchor: the extractor alone in the same browser, each page's getTextContent.
            const chunks = extractorChunks(process.env.VELMORA_UI_DIST!);
            const data = pdf.toString('base64');
            const loadStarted = await page.evaluate(() => performance.now());
            // Given as text: the test runner would rewrite an import() inside a function.
            await page.evaluate(`import(${JSON.stringify(chunks.module)}).then((m) => { window.__pdfjs = m; })`);
            const bare = await page.evaluate(
                async ({ base64, chunks, started }) => {
                    const w = window as unknown as { __bareTasks: number[] };
                    w.__bareTasks = [];
                    const observer = new PerformanceObserver((list) => {
                        for (const entry of list.getEntries()) w.__bareTasks.push(entry.duration);
                    });
                    observer.observe({ type: 'longtask' });
                    const data = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
                    const pdfjs = (window as unknown as { __pdfjs: typeof import('pdfjs-dist') }).__pdfjs;
                    pdfjs.GlobalWorkerOptions.workerSrc = chunks.worker;
                    const doc = await pdfjs.getDocument({ data, isEvalSupported: false }).promise;
                    let items = 0;
                    for (let n = 1; n <= doc.numPages; n++) {
                        const content = await (await doc.getPage(n)).getTextContent();
                        items += content.items.length;
                    }
                    const ms = performance.now() - started;
                    await doc.destroy();
                    await new Promise((r) => setTimeout(r, 100));
                    observer.disconnect();
                    return { ms, items, longest: Math.max(0, ...w.__bareTasks) };
                },
                { base64: data, chunks, started: loadStarted },
            );

            // The same file through the import view. The extraction ends as its text is sent.
            await page.reload();
            await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
            await page.evaluate((answers) => window.__VELMORA_BRIDGE__!.invoke('testhost:dialog|queue', { answers }), [path]);
            await page.click('#activity--summary');
            await page.click('#summary--import');
            const button = page.getByRole('button', { name: /Select Manuscript File/ });
            await button.waitFor();
            await page.evaluate(() => {
                const w = window as unknown as { __tasks: [number, number][]; __sent: number; __clicked: number };
                w.__tasks = [];
                new PerformanceObserver((list) => {
                    for (const entry of list.getEntries()) w.__tasks.push([entry.startTime, entry.duration]);
                }).observe({ type: 'longtask' });
                const bridge = window.__VELMORA_BRIDGE__!;
                const invoke = bridge.invoke.bind(bridge);
                bridge.invoke = (cmd, args) => {
                    if (cmd === 'import_manuscript_from_text') w.__sent = performance.now();
                    return invoke(cmd, args);
                };
                document.addEventListener('click', () => (w.__clicked ??= performance.now()), { capture: true });
            });
            const started = Date.now();
            await button.click();
            await page.getByRole('status').getByText(/Import successful!/).waitFor({ timeout: 180_000 });
            const wallMs = Date.now() - started;
            await page.waitForTimeout(500);
            const shown = await page.evaluate(() => {
                const w = window as unknown as { __tasks: [number, number][]; __sent: number; __clicked: number };
                const longest = (from: number, to: number) =>
                    Math.max(0, ...w.__tasks.filter(([start]) => start >= from && start < to).map(([, d]) => d));
                return {
                    extractMs: w.__sent - w.__clicked,
                    longestExtracting: longest(w.__clicked, w.__sent),
                    longestAfter: longest(w.__sent, Infinity),
                    status: document.querySelector('[role="status"]')?.textContent ?? '',
                };
            });

            // Anchor: poppler's pdftotext over the same file, when installed.
            let popplerMs = -1;
            if (existsSync('/usr/bin/pdftotext')) {
                const from = performance.now();
                const run = spawnSync('/usr/bin/pdftotext', [path, join(files, 'out.txt')]);
                if (run.status === 0) popplerMs = performance.now() - from;
            }

            console.log(`pdf import: ${PAGES} pages, ${(pdf.length / 1024).toFixed(0)} KiB (load ${loadAverages()})`);
            console.log(
                `pdf import: extracted in the import view ${(shown.extractMs / 1000).toFixed(2)} s, ` +
                    `longest main-thread task ${shown.longestExtracting.toFixed(0)} ms`,
            );
            console.log(
                `pdf import: chosen to "${shown.status}" ${(wallMs / 1000).toFixed(2)} s, ` +
                    `longest task after the text was sent ${shown.longestAfter.toFixed(0)} ms`,
            );
            console.log(
                `pdf import: anchor, the extractor's getTextContent over every page ${(bare.ms / 1000).toFixed(2)} s ` +
                    `(${bare.items} pieces), longest task ${bare.longest.toFixed(0)} ms`,
            );
            console.log(
                popplerMs >= 0
                    ? `pdf import: anchor, pdftotext ${(popplerMs / 1000).toFixed(2)} s`
                    : 'pdf import: anchor, pdftotext not installed',
            );
        } finally {
            await browser.close();
            await host.stop();
            await rm(files, { recursive: true, force: true });
        }
    });
});
