import { readFileSync } from 'node:fs';

import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';

import { createChapter, hostAndBrowserPerTest, needs, startFakes, streamed, useModel } from './harness';

/** The layout measure the window's smoke test runs too. */
const SECTION_LAYOUT = readFileSync(new URL('./sectionLayout.js', import.meta.url), 'utf8');

/** Two top-level chapters made through the backend, in the first book. */
async function makeChapters(page: Page, titles: string[]): Promise<void> {
    await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
    await page.evaluate(async (names) => {
        const bridge = window.__VELMORA_BRIDGE__!;
        const books = (await bridge.invoke('get_books', {})) as { id: string }[];
        let index = 10;
        for (const title of names) {
            await bridge.invoke('create_node', {
                bookId: books[0]!.id,
                parentId: null,
                type: 'chapter',
                title,
                orderIndex: index++,
                content: `<p>${title} begins.</p>`,
            });
        }
    }, titles);
    await page.reload();
}

async function nodeContent(page: Page, title: string): Promise<string> {
    return page.evaluate(async (name) => {
        const bridge = window.__VELMORA_BRIDGE__!;
        const books = (await bridge.invoke('get_books', {})) as { id: string }[];
        const nodes = (await bridge.invoke('get_nodes', { bookId: books[0]!.id })) as { title: string; content: string }[];
        return nodes.find((n) => n.title === name)?.content ?? '';
    }, title);
}

async function open(page: Page, title: string) {
    await page.getByRole('treeitem', { name: title }).click();
    await page.locator('.ProseMirror').getByText(`${title} begins.`).waitFor();
}

async function typeAtEnd(page: Page, text: string) {
    await page.locator('.ProseMirror').click();
    await page.keyboard.press('Control+End');
    await page.keyboard.type(text);
}

const COMPLETIONS = '/v1/chat/completions';

describe('the chapter editor against the real backend', () => {
    const session = hostAndBrowserPerTest();

    it('saves typing, and keeps it over a reload', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await makeChapters(page, ['Alpha']);
        await open(page, 'Alpha');
        await typeAtEnd(page, ' More words.');
        await expect.poll(() => page.getByTestId('save-status').textContent()).toBe('Saving...');
        await expect.poll(() => page.getByTestId('save-status').textContent()).toBe('Saved');
        await expect.poll(() => page.getByTestId('word-count').textContent()).toBe('4');
        await page.reload();
        await open(page, 'Alpha');
        await expect.poll(() => page.locator('.ProseMirror').textContent()).toBe('Alpha begins. More words.');
    });

    it('marks the finds on screen in a long chapter, and those scrolled to', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        const paragraphs = Array.from({ length: 600 }, (_, i) => `<p>Line ${i} has a cat in it.</p>`);
        await createChapter(page, 'Long', paragraphs.join(''));
        await page.getByRole('treeitem', { name: 'Long' }).click();
        await page.locator('.ProseMirror p').nth(599).waitFor({ state: 'attached' });
        // Whether every paragraph whose box meets the scrolled area carries a mark.
        const shownAllMarked = () =>
            page.evaluate(() => {
                const frame = document.querySelector('.editor-scroll')!.getBoundingClientRect();
                const shown = [...document.querySelectorAll('.ProseMirror > .editor-section > p')].filter((p) => {
                    const box = p.getBoundingClientRect();
                    return box.bottom > frame.top && box.top < frame.bottom;
                });
                return shown.length > 0 && shown.every((p) => p.querySelector('.bg-yellow-400\\/30'));
            });
        const scrollTo = (fraction: number) =>
            page.evaluate((at) => {
                const scroller = document.querySelector('.editor-scroll')!;
                scroller.scrollTop = (scroller.scrollHeight - scroller.clientHeight) * at;
            }, fraction);

        await scrollTo(0.5);
        await page.locator('.ProseMirror').press('Control+f');
        await page.locator('.find-bar input').fill('cat');
        await expect.poll(shownAllMarked).toBe(true);
        // Far from the screen nothing is marked yet; scrolling there marks it.
        expect(await page.locator('.ProseMirror .bg-yellow-400\\/30').count()).toBeLessThan(200);
        await scrollTo(1);
        await expect.poll(shownAllMarked).toBe(true);
        await scrollTo(0);
        await expect.poll(shownAllMarked).toBe(true);
    });

    it('lays a long chapter out as it would be without its sections', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        // Blocks of every kind between runs of paragraphs, some where a section edge would fall.
        const kinds = [
            '<h1>One</h1>',
            '<h2>Two</h2>',
            '<h3>Three</h3>',
            '<ul><li><p>a</p></li><li><p>b</p></li></ul>',
            '<ol><li><p>a</p></li></ol>',
            '<blockquote><h1>Quoted</h1><p>q</p></blockquote>',
            '<hr>',
            '<pre><code>code</code></pre>',
            '<p></p>',
        ];
        const paragraphs = (count: number, from: number) =>
            Array.from({ length: count }, (_, i) => `<p>Line ${from + i} of the chapter.</p>`).join('');
        const content = kinds.map((kind, i) => paragraphs(i % 2 ? 49 : 24, i * 100) + kind).join('') + paragraphs(30, 900);
        await createChapter(page, 'Kinds', content);
        await page.getByRole('treeitem', { name: 'Kinds' }).click();
        await page.locator('.ProseMirror').getByText('Line 929 of the chapter.').waitFor({ state: 'attached' });
        // Each pair of blocks beside another kind or across a section edge, measured on screen (where
        // its section is laid out) and in a copy of the blocks without sections under the text.
        const { pairs: measured } = (await page.evaluate(SECTION_LAYOUT)) as {
            pairs: { pair: string; sectioned: number[]; flat: number[] }[];
        };
        const edges = measured.filter(({ pair }) => pair.endsWith('(edge)'));
        expect(edges.length).toBeGreaterThan(3);
        for (const { pair } of edges) expect(pair).toBe('P|P (edge)');
        expect(measured.length).toBeGreaterThan(kinds.length * 2);
        expect(measured.map(({ pair, sectioned }) => [pair, ...sectioned])).toEqual(
            measured.map(({ pair, flat }) => [pair, ...flat]),
        );
    });

    it('loses nothing typed just before another chapter opens or the page closes', async () => {
        const { page, context } = session.browser;
        await page.goto(session.host.url);
        await makeChapters(page, ['Alpha', 'Beta']);
        await open(page, 'Alpha');
        await typeAtEnd(page, ' Quick.');
        await open(page, 'Beta');
        await expect.poll(() => nodeContent(page, 'Alpha')).toBe('<p>Alpha begins. Quick.</p>');

        await typeAtEnd(page, ' Closing.');
        await page.close({ runBeforeUnload: true });
        const again = await context.newPage();
        await again.goto(session.host.url);
        await again.getByRole('treeitem', { name: 'Beta' }).click();
        await expect.poll(() => again.locator('.ProseMirror').textContent()).toBe('Beta begins. Closing.');
        await expect.poll(() => nodeContent(again, 'Beta')).toBe('<p>Beta begins. Closing.</p>');
    });

    it('keeps bold, status, point of view, notes and editor settings', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await makeChapters(page, ['Alpha']);
        await open(page, 'Alpha');
        await page.locator('.ProseMirror').click();
        await page.keyboard.press('Control+End');
        await page.keyboard.type(' ');
        await page.keyboard.press('Control+b');
        await page.keyboard.type('Loud');
        await page.getByRole('combobox', { name: 'Status:' }).selectOption('review');
        await page.getByRole('button', { name: 'Settings', exact: true }).click();
        await page.getByRole('combobox', { name: 'Point of View' }).selectOption('First Person');
        await page.getByRole('button', { name: 'Show Chapter Notes' }).first().click();
        await page.getByPlaceholder('Write your notes, plans, or outlines for this chapter here...').fill('Plan: storm');
        await expect.poll(() => page.getByTestId('save-status').textContent()).toBe('Saved');
        await expect.poll(() => page.getByText('Saving...').count()).toBe(0);

        await page.click('#activity--settings');
        await page.getByRole('button', { name: /editor/i }).first().click();
        await page.getByRole('combobox', { name: 'Font Size' }).selectOption('20');

        await page.reload();
        await page.click('#activity--chapters');
        await open(page, 'Alpha');
        await expect.poll(() => page.locator('.ProseMirror strong').textContent()).toBe('Loud');
        expect(await page.getByRole('combobox', { name: 'Status:' }).inputValue()).toBe('review');
        await page.getByRole('button', { name: 'Settings', exact: true }).click();
        expect(await page.getByRole('combobox', { name: 'Point of View' }).inputValue()).toBe('First Person');
        await page.getByRole('button', { name: 'Show Chapter Notes' }).first().click();
        await expect
            .poll(() => page.getByPlaceholder('Write your notes, plans, or outlines for this chapter here...').inputValue())
            .toBe('Plan: storm');
        expect(await page.locator('#editor-main').evaluate((e) => getComputedStyle(e).fontSize)).toBe('20px');
    });

    it('continues writing from the model, keeps the text, and shows the notice for a refused key', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['ai_continue_writing_stream']);
        const { fakes, stop } = await startFakes(['openai']);
        const model = fakes.openai!;
        try {
            await model.replyWith(['She opened', ' the door.']);
            await useModel(page, model);
            await makeChapters(page, ['Alpha']);
            await open(page, 'Alpha');
            await typeAtEnd(page, ' ');
            await page.keyboard.press('Control+j');
            await page.getByRole('button', { name: 'Continue', exact: true }).click();
            await page.getByText(/Velmora generated/).waitFor();
            await page.keyboard.press('Control+Enter');
            await expect.poll(() => page.locator('.ProseMirror').textContent()).toBe('Alpha begins. She opened the door.');
            await expect.poll(() => nodeContent(page, 'Alpha')).toContain('She opened the door.');

            // The backend passes the service's own text on; this one names its status.
            const refused = { error: { message: 'HTTP 401: Incorrect API key provided', type: 'invalid_request_error' } };
            await model.script('POST', '/v1/chat/completions', [
                { status: 401, content_type: 'application/json', pieces: [JSON.stringify(refused)] },
            ]);
            await page.keyboard.press('Control+j');
            await page.getByRole('button', { name: 'Continue', exact: true }).click();
            await page.getByRole('button', { name: 'Go to Settings' }).waitFor();
        } finally {
            await stop();
        }
    });
    it('discards a continuation, and rewrites a selection, tries again and keeps the second answer', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['ai_continue_writing_stream', 'ai_rewrite_selection_stream']);
        const { fakes, stop } = await startFakes(['openai']);
        const model = fakes.openai!;
        try {
            await useModel(page, model);
            await makeChapters(page, ['Alpha']);
            await open(page, 'Alpha');
            await model.script('POST', COMPLETIONS, [streamed(['The storm broke over the harbour at last,', ' and nobody slept.'])]);
            await typeAtEnd(page, ' ');
            await page.keyboard.press('Control+j');
            await page.getByRole('button', { name: 'Continue', exact: true }).click();
            await page.getByRole('button', { name: 'Discard' }).click();
            await expect.poll(() => page.locator('.ProseMirror').textContent()).toBe('Alpha begins. ');

            // "begins" selected; a blank instruction asks for clarity.
            await model.script('POST', COMPLETIONS, [streamed(['starts'])]);
            await page.evaluate(() => {
                const text = document.querySelector('.ProseMirror p')!.firstChild as Text;
                const at = text.data.indexOf('begins');
                const range = document.createRange();
                range.setStart(text, at);
                range.setEnd(text, at + 'begins'.length);
                window.getSelection()!.removeAllRanges();
                window.getSelection()!.addRange(range);
            });
            await expect.poll(() => page.evaluate(() => window.getSelection()?.toString())).toBe('begins');
            await page.keyboard.press('Control+Alt+k');
            await page.getByRole('button', { name: 'Try Again' }).waitFor();
            await expect.poll(() => page.locator('.ProseMirror').textContent()).toBe('Alpha starts. ');
            await model.script('POST', COMPLETIONS, [streamed(['opens'])]);
            await page.keyboard.press('Control+r');
            await page.getByRole('button', { name: 'Refine', exact: true }).click();
            await expect.poll(() => page.locator('.ProseMirror').textContent()).toBe('Alpha opens. ');
            await page.getByRole('button', { name: 'Keep' }).click();
            await expect.poll(() => nodeContent(page, 'Alpha')).toBe('<p>Alpha opens. </p>');
            const asked = (await model.requests()).filter((r) => r.path === COMPLETIONS).map((r) => r.body);
            expect(asked).toHaveLength(3);
            expect(asked[1]).toContain('begins');
        } finally {
            await stop();
        }
    });

    it('keeps the text streamed so far in its own chapter when another opens mid-stream', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['ai_continue_writing_stream']);
        const { fakes, stop } = await startFakes(['openai']);
        const model = fakes.openai!;
        try {
            await useModel(page, model);
            await makeChapters(page, ['Alpha', 'Beta']);
            await open(page, 'Alpha');
            await model.script('POST', COMPLETIONS, [streamed(['The storm broke over the harbour at last,', ' and nobody slept.'], 1)]);
            await typeAtEnd(page, ' ');
            await page.keyboard.press('Control+j');
            await page.getByRole('button', { name: 'Continue', exact: true }).click();
            await page.locator('.ProseMirror').getByText(/The storm broke/).waitFor();
            await open(page, 'Beta');
            await model.release();
            await expect.poll(() => nodeContent(page, 'Alpha')).toBe('<p>Alpha begins. The storm broke over the harbour at last,</p>');
            // The page takes a new request once the whole stream has come and gone; its rest reached
            // neither chapter, and Beta has no change waiting to be saved.
            await expect.poll(() => page.locator('#ai-continue-writing').isEnabled()).toBe(true);
            expect(await page.locator('.ProseMirror').textContent()).toBe('Beta begins.');
            expect(await page.getByTestId('save-status').textContent()).toBe('Saved');
            expect(await nodeContent(page, 'Beta')).toBe('<p>Beta begins.</p>');
            expect(await nodeContent(page, 'Alpha')).not.toContain('nobody slept');
        } finally {
            await stop();
        }
    });
    it('sends the entities of a chapter into a new conversation of its book', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['ai_extract_entities', 'get_book_conversations', 'add_book_chat_message']);
        const { fakes, stop } = await startFakes(['openai']);
        const model = fakes.openai!;
        try {
            await useModel(page, model);
            await makeChapters(page, ['Alpha']);
            await open(page, 'Alpha');
            const entities = [{ name: 'Alpha', type: 'Character', context: 'begins the story' }];
            await model.replyWith(['```json\n' + JSON.stringify(entities) + '\n```']);
            await page.getByRole('button', { name: 'Extract Entities (AI)' }).click();
            await page.getByText(/Found 1 entities/).waitFor();
            const messages = await page.evaluate(async () => {
                const bridge = window.__VELMORA_BRIDGE__!;
                const books = (await bridge.invoke('get_books', {})) as { id: string }[];
                const [newest] = (await bridge.invoke('get_book_conversations', { bookId: books[0]!.id })) as { id: string }[];
                return (await bridge.invoke('get_book_conversation_messages', { conversationId: newest!.id })) as {
                    role: string;
                    content: string;
                    metadata: string | null;
                }[];
            });
            expect(messages).toHaveLength(1);
            expect(messages[0]!.role).toBe('assistant');
            expect(messages[0]!.content).toContain('**Alpha**: begins the story');
            expect(JSON.parse(messages[0]!.metadata!)).toEqual({ type: 'entity_extraction', entities });
            const [request] = (await model.requests()).filter((r) => r.path === COMPLETIONS);
            expect(request!.body).toContain('Alpha begins.');
        } finally {
            await stop();
        }
    });
});
