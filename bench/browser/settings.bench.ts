// The AI provider, backup and general settings in Chromium against the test host: how long each pane
// takes to show (its code loaded on first use), how soon a list of 300 model names is drawn after the
// provider's answer, how long a keystroke in the model field takes to paint, the longest frame of the
// local model set-up while 100 progress events a second arrive, and the longest main-thread task
// while 50 books are backed up. Prints its figures; run by `make bench`.
import { mkdtemp, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import type { Page } from 'playwright-core';

import { openBrowser, startHost } from '../../ui/e2e/harness';
import { median, percentile } from './stats';

const MODEL_NAMES = 300;
const KEYSTROKES = 40;
const PROGRESS_EVENTS = 300;
const BOOKS = 50;

/** Clicks the element and answers the milliseconds until `shown` is in the page, painted. */
async function timeUntilShown(page: Page, click: string, shown: string): Promise<number> {
    return page.evaluate(
        ({ click, shown }) =>
            new Promise<number>((resolve) => {
                const started = performance.now();
                (document.querySelector(click) as HTMLElement).click();
                const check = () => {
                    if (document.querySelector(shown)) requestAnimationFrame(() => resolve(performance.now() - started));
                    else requestAnimationFrame(check);
                };
                check();
            }),
        { click, shown },
    );
}

describe('settings panes', () => {
    it('shows each pane, a long model list, typing, the set-up progress and a backup of 50 books', async () => {
        const host = await startHost();
        const browser = await openBrowser();
        const { page } = browser;
        const folder = await mkdtemp(join(tmpdir(), 'velmora-bench-backups-'));
        try {
            await page.route('https://api.openai.com/v1/models', (route) =>
                route.fulfill({
                    contentType: 'application/json',
                    headers: { 'Access-Control-Allow-Origin': '*' },
                    body: JSON.stringify({
                        data: Array.from({ length: MODEL_NAMES }, (_, i) => ({ id: `gpt-bench-${String(i).padStart(3, '0')}` })),
                    }),
                }),
            );
            await page.goto(host.url);
            await page.getByTestId('active-book-title').waitFor();
            await page.click('#activity--settings');
            await page.click('#settings--ai');
            await page.locator('#ai-provider--cloud').waitFor();

            // Panes: each first opening loads nothing new after the first, which loads the chunk.
            const panes: Record<string, number> = {};
            for (const [category, shown] of [
                ['general', '#settings-language'],
                ['backup', '.backup-settings'],
                ['appearance', '[data-theme-card]'],
                ['ai', '#ai-provider--cloud'],
            ] as const) {
                panes[category] = await timeUntilShown(page, `#settings--${category}`, shown);
            }
            console.info(
                `settings panes shown (ms): ${Object.entries(panes)
                    .map(([c, ms]) => `${c} ${ms.toFixed(0)}`)
                    .join(', ')}`,
            );

            // A list of 300 names: from the reply's arrival to the painted list.
            await page.click('#ai-provider--openai');
            await page.getByPlaceholder('Enter your API key').fill('sk-bench');
            const listMs = await page.evaluate(
                (count) =>
                    new Promise<number>((resolve) => {
                        const original = window.fetch;
                        let answered = 0;
                        window.fetch = async (...args) => {
                            const reply = await original(...args);
                            // The answer is in once its whole body has arrived.
                            const body = await reply.text();
                            answered = performance.now();
                            return new Response(body, { status: reply.status, headers: reply.headers });
                        };
                        const field = document.querySelector('[role="combobox"]') as HTMLInputElement;
                        field.focus();
                        const observer = new MutationObserver(() => {
                            if (!answered || document.querySelectorAll('[role="option"]').length < count) return;
                            observer.disconnect();
                            requestAnimationFrame(() => {
                                window.fetch = original;
                                resolve(performance.now() - answered);
                            });
                        });
                        observer.observe(document.body, { childList: true, subtree: true });
                    }),
                MODEL_NAMES,
            );
            console.info(`${MODEL_NAMES} model names drawn ${listMs.toFixed(1)} ms after the answer (bound 50 ms)`);

            // Typing: from each key's event to the frame that shows it.
            await page.evaluate(() => {
                const field = document.querySelector('[role="combobox"]') as HTMLInputElement;
                (window as unknown as { keyMs: number[] }).keyMs = [];
                field.addEventListener('input', (event) => {
                    const at = event.timeStamp;
                    // The frame that shows the key starts this long after the key's event.
                    requestAnimationFrame((frame) => (window as unknown as { keyMs: number[] }).keyMs.push(frame - at));
                });
            });
            await page.getByRole('combobox', { name: 'Model Name *' }).pressSequentially('gpt-bench-model-typed-by-hand-x'.slice(0, KEYSTROKES), { delay: 30 });
            await page.waitForTimeout(200);
            const keyMs = await page.evaluate(() => (window as unknown as { keyMs: number[] }).keyMs);
            console.info(`typing in the model field: median ${median(keyMs).toFixed(1)} ms, p90 ${percentile(keyMs, 0.9).toFixed(1)} ms per key (bound 16 ms median)`);

            // The set-up's download step under 100 progress events a second; the pull itself is played by
            // the page's bridge so that the events come at exactly that pace.
            await page.click('#ai-provider--ollama');
            await page.getByRole('button', { name: 'Help me setup Ollama' }).click();
            await page.evaluate((events) => {
                const bridge = window.__VELMORA_BRIDGE__!;
                const invoke = bridge.invoke.bind(bridge);
                const listen = bridge.listen.bind(bridge);
                let progress: ((e: { event: string; payload: unknown }) => void) | null = null;
                bridge.listen = async (event, handler) => {
                    if (event !== 'ollama-pull-progress') return listen(event, handler);
                    progress = handler;
                    return () => (progress = null);
                };
                bridge.invoke = (cmd, args) => {
                    if (cmd === 'check_ollama_status') return Promise.resolve({ is_running: true, version: 'bench' });
                    if (cmd === 'set_llm_provider') return Promise.resolve(null);
                    if (cmd !== 'pull_ollama_model') return invoke(cmd, args);
                    return new Promise((resolve) => {
                        let sent = 0;
                        const frames: number[] = [];
                        let last = performance.now();
                        const frame = (now: number) => {
                            frames.push(now - last);
                            last = now;
                            if (sent < events) requestAnimationFrame(frame);
                        };
                        requestAnimationFrame(frame);
                        const timer = setInterval(() => {
                            sent += 1;
                            progress?.({
                                event: 'ollama-pull-progress',
                                payload: { status: 'downloading', digest: 'd', total: events, completed: sent },
                            });
                            if (sent >= events) {
                                clearInterval(timer);
                                (window as unknown as { frames: number[] }).frames = frames.slice(1);
                                resolve(null);
                            }
                        }, 10);
                    });
                };
            }, PROGRESS_EVENTS);
            const wizard = page.getByTestId('local-ai-wizard');
            await wizard.getByRole('button', { name: 'Get Started' }).click();
            await wizard.getByRole('button', { name: 'Continue' }).click();
            await wizard.getByRole('button', { name: 'I have installed Ollama' }).click();
            await wizard.getByRole('button', { name: 'Download Model' }).click();
            await wizard.waitFor({ state: 'detached', timeout: 60_000 });
            const frames = await page.evaluate(() => (window as unknown as { frames: number[] }).frames);
            console.info(
                `set-up at 100 progress events a second: ${frames.length} frames, longest ${Math.max(...frames).toFixed(1)} ms, p99 ${percentile(frames, 0.99).toFixed(1)} ms (bound 33 ms)`,
            );

            // A backup of 50 books by hand, watching the main thread's long tasks.
            await page.reload();
            await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
            await page.evaluate(
                async ({ books, folder }) => {
                    const bridge = window.__VELMORA_BRIDGE__!;
                    const existing = ((await bridge.invoke('get_books', {})) as unknown[]).length;
                    for (let i = existing; i < books; i++) await bridge.invoke('create_book', { title: `Bench Book ${i}`, author: 'Bench' });
                    localStorage.setItem('backup_config', JSON.stringify({ enabled: false, frequency: 30, location: folder, lastBackup: null }));
                },
                { books: BOOKS, folder },
            );
            await page.reload();
            await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
            await page.click('#activity--settings');
            await page.click('#settings--backup');
            await page.evaluate(() => {
                const tasks: number[] = [];
                (window as unknown as { longTasks: number[] }).longTasks = tasks;
                new PerformanceObserver((list) => list.getEntries().forEach((e) => tasks.push(e.duration))).observe({
                    type: 'longtask',
                });
            });
            const started = Date.now();
            await page.getByRole('button', { name: 'Backup Now' }).first().click();
            await page.getByText('Backup completed successfully!').waitFor({ timeout: 120_000 });
            const backupMs = Date.now() - started;
            const longTasks = await page.evaluate(() => (window as unknown as { longTasks: number[] }).longTasks);
            const written = (await readdir(folder)).length;
            console.info(
                `backup of ${written} books: ${backupMs} ms, ${longTasks.length} long tasks, longest ${Math.max(0, ...longTasks).toFixed(0)} ms (bound 100 ms)`,
            );
        } finally {
            await browser.close();
            await host.stop();
            await rm(folder, { recursive: true, force: true });
        }
    });
});
