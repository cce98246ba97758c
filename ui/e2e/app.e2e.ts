import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { describe, expect, it } from 'vitest';

import { hostAndBrowserPerTest, needs } from './harness';

const SAMPLE_TITLE = 'The Clockwork Heart';
const LANGUAGES = ['en', 'es', 'fr', 'de', 'ja', 'pt-BR'];

function translation(code: string, key: string): string {
    const table = JSON.parse(readFileSync(join(__dirname, '../src/lib/translations/locales', `${code}.json`), 'utf8'));
    return key.split('.').reduce((node, part) => node[part], table) as unknown as string;
}

describe('the interface against the real backend', () => {
    const session = hostAndBrowserPerTest();

    it('opens on the sample book, switches views and survives a reload', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_books']);
        await expect.poll(() => page.getByTestId('active-book-title').textContent()).toBe(SAMPLE_TITLE);
        await expect.poll(() => page.getByRole('heading', { name: 'No chapter selected' }).count()).toBe(1);

        await page.click('#activity--help');
        await page.getByRole('heading', { name: 'Keyboard Shortcuts' }).waitFor();
        await page.click('#activity--settings');
        await page.getByRole('heading', { name: 'Appearance Settings' }).waitFor();
        expect(await page.getByRole('complementary', { name: 'settings panel' }).count()).toBe(1);

        await page.reload();
        await page.getByRole('heading', { name: 'Appearance Settings' }).waitFor();
        await expect.poll(() => page.getByTestId('active-book-title').textContent()).toBe(SAMPLE_TITLE);
        // Fonts, styles and scripts all come from the program itself, inside the page's policy.
        expect(session.browser.errors.filter((e) => /Content Security Policy|Failed to load/i.test(e))).toEqual([]);
    });

    it('changes the theme and keeps it over a reload', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await page.click('#activity--settings');
        await page.click('[data-theme-card="hacker"]');
        expect(await page.getAttribute('html', 'data-theme')).toBe('hacker');
        expect(await page.locator('.app').getAttribute('class')).toContain('theme-effect-scanlines');
        const font = await page.evaluate(() => getComputedStyle(document.body).fontFamily);
        expect(font).toContain('JetBrains Mono');

        await page.reload();
        await page.locator('[data-theme-card="hacker"][aria-pressed="true"]').waitFor();
        expect(await page.getAttribute('html', 'data-theme')).toBe('hacker');
        // The face loads on first use after the reload: wait for it instead of checking before it has arrived.
        // load() rejects when a face cannot be fetched, and finds no face when the bundled rule is missing.
        expect(await page.evaluate(async () => (await document.fonts.load('16px "JetBrains Mono"')).length)).toBeGreaterThan(0);
        expect(await page.evaluate(() => document.fonts.check('16px "JetBrains Mono"'))).toBe(true);
    });

    it('shows its texts in each of the six languages and remembers the choice', async () => {
        const { page } = session.browser;
        for (const code of LANGUAGES) {
            await page.goto(`${session.host.url}?lng=${code}`);
            const timeline = translation(code, 'sidebar.timeline');
            await expect.poll(() => page.getAttribute('#activity--timeline', 'aria-label')).toBe(timeline);
            await page.getByText(translation(code, 'editor.noChapterTitle')).waitFor();
            expect(await page.evaluate(() => localStorage.getItem('velmora-language'))).toBe(code);
        }
        await page.goto(session.host.url);
        await expect
            .poll(() => page.getAttribute('#activity--timeline', 'aria-label'))
            .toBe(translation('pt-BR', 'sidebar.timeline'));
    });

    it('creates a chapter through the backend with the keyboard', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_books', 'get_nodes', 'create_node']);
        await expect.poll(() => page.getByTestId('active-book-title').textContent()).toBe(SAMPLE_TITLE);
        await page.keyboard.press('Control+n');
        const titles = async () =>
            page.evaluate(async () => {
                const bridge = window.__VELMORA_BRIDGE__!;
                const books = (await bridge.invoke('get_books', {})) as { id: string }[];
                const nodes = (await bridge.invoke('get_nodes', { bookId: books[0]!.id })) as {
                    title: string;
                    parent_id: string | null;
                    type: string;
                }[];
                return nodes.filter((n) => n.type === 'chapter' && n.parent_id === null).map((n) => n.title);
            });
        await expect.poll(titles).toContain('New Chapter');
    });

    it('composes the content report with the version the program reports', async () => {
        const { context, page } = session.browser;
        // Keep a copy of every address the page asks the desktop to open.
        await context.addInitScript(() => {
            let wrapped: unknown;
            const opened: string[] = [];
            Object.assign(window, { __opened: opened });
            Object.defineProperty(window, '__VELMORA_BRIDGE__', {
                configurable: true,
                get: () => wrapped,
                set: (bridge: { invoke: (c: string, a: { url?: string }) => Promise<unknown>; invokeBytes: unknown; listen: unknown }) => {
                    wrapped = {
                        listen: bridge.listen,
                        invokeBytes: bridge.invokeBytes,
                        invoke: (cmd: string, args: { url?: string }) => {
                            if (cmd === 'plugin:opener|open_url' && args.url) opened.push(args.url);
                            return bridge.invoke(cmd, args);
                        },
                    };
                },
            });
        });
        await page.goto(session.host.url);
        await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
        const version = await page.evaluate(() => window.__VELMORA_BRIDGE__!.invoke('plugin:app|version', {}));

        await page.getByRole('button', { name: 'Report Inappropriate AI Content' }).click();
        await page.getByPlaceholder('Please describe what the AI generated that was inappropriate...').fill('Gore in a children\'s story');
        await page.getByRole('button', { name: 'Create Email Report' }).click();
        await page.getByRole('dialog').waitFor({ state: 'detached' });

        const opened = await page.evaluate(() => (window as unknown as { __opened: string[] }).__opened);
        expect(opened).toHaveLength(1);
        const [address, query] = (opened[0] ?? '').split('?');
        expect(address).toBe('mailto:help@velmora.app');
        const params = new URLSearchParams(query);
        expect(params.get('subject')).toBe(`[AI Report] Inappropriate Content - v${String(version)}`);
        expect(params.get('body')).toContain(`User Description:\nGore in a children's story\n`);
        expect(params.get('body')).toContain(`App Version: ${String(version)}\nPlatform: Linux\n`);
    });

    it('shows the error screen when a screen fails while rendering', async () => {
        const { context, page } = session.browser;
        // A record of the wrong shape (an object where the title's text belongs) breaks the top bar.
        await context.addInitScript(() => {
            let wrapped: unknown;
            Object.defineProperty(window, '__VELMORA_BRIDGE__', {
                configurable: true,
                get: () => wrapped,
                set: (bridge: { invoke: (c: string, a: object) => Promise<unknown>; invokeBytes: unknown; listen: unknown }) => {
                    wrapped = {
                        listen: bridge.listen,
                        invokeBytes: bridge.invokeBytes,
                        invoke: async (cmd: string, args: object) => {
                            const value = await bridge.invoke(cmd, args);
                            if (cmd !== 'get_books') return value;
                            return (value as object[]).map((b) => ({ ...b, title: { broken: true } }));
                        },
                    };
                },
            });
        });
        await page.goto(session.host.url);
        await needs(page, ['get_books']);
        await page.getByRole('heading', { name: 'Something went wrong' }).waitFor();
        await page.getByRole('button', { name: 'Reload Application' }).waitFor();
        expect(await page.locator('.error-code').textContent()).toMatch(/Objects are not valid as a React child|React error #31/);
    });

    it("closes each of the frame's dialogs with Escape, leaving the page usable behind it", async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await page.locator('#activity--help').waitFor();
        const openers: [string, () => Promise<void>][] = [
            ['Keyboard Shortcuts', () => page.keyboard.press('Control+/')],
            ['Settings', () => page.keyboard.press('Control+,')],
            ['Report Inappropriate AI Content', () => page.getByRole('button', { name: 'Report Inappropriate AI Content' }).click()],
        ];
        for (const [name, open] of openers) {
            await open();
            const dialog = page.getByRole('dialog', { name });
            await dialog.waitFor();
            // The page behind a modal dialog takes no clicks.
            expect(await page.evaluate(() => document.querySelector('dialog')?.matches(':modal'))).toBe(true);
            await page.keyboard.press('Escape');
            await dialog.waitFor({ state: 'detached' });
        }
        await page.click('#activity--help');
        await page.getByRole('heading', { name: 'Keyboard Shortcuts' }).waitFor();
    });
});
