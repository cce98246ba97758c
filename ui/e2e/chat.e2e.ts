import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';

import { hostAndBrowserPerTest, needs, startFakes, streamed, useModel as setModel, type Fake } from './harness';

const COMPLETIONS = '/v1/chat/completions';

/**
 * Runs commands of the first book in the page: `run` is sent to the page as its source, so it may use
 * nothing but its argument and the page's bridge.
 */
async function backend<T>(page: Page, run: (bookId: string) => Promise<T>): Promise<T> {
    await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
    const bookId = await page.evaluate(async () => {
        const books = (await window.__VELMORA_BRIDGE__!.invoke('get_books', {})) as { id: string }[];
        return books[0]!.id;
    });
    return page.evaluate(run, bookId);
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Any = any;

async function say(page: Page, text: string) {
    const input = page.locator('#chat-input');
    await expect.poll(() => input.isEnabled()).toBe(true);
    await input.fill(text);
    await input.press('Enter');
}

async function withModel(page: Page, body: (model: Fake) => Promise<void>) {
    const { fakes, stop } = await startFakes(['openai']);
    try {
        await setModel(page, fakes.openai!);
        await body(fakes.openai!);
    } finally {
        await stop();
    }
}

const panel = (page: Page) => page.getByRole('complementary', { name: 'AI assistant' });

describe('the assistant panel against the real backend', () => {
    const session = hostAndBrowserPerTest();

    it('streams a reply, stores the conversation, brings it back after a reload and clears it', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['send_editor_message_stream', 'get_book_conversations']);
        await withModel(page, async (model) => {
            await model.script('POST', COMPLETIONS, [streamed(['The harbour ', 'is *quiet* tonight.'])]);
            await say(page, 'What is the mood?');
            await panel(page).locator('em', { hasText: 'quiet' }).waitFor();
            const [request] = (await model.requests()).filter((r) => r.path === COMPLETIONS);
            expect(request!.body).toContain('Current Request: What is the mood?');

            await page.reload();
            await panel(page).getByText('What is the mood?').waitFor();
            await panel(page).locator('em', { hasText: 'quiet' }).waitFor();

            await panel(page).getByRole('button', { name: 'Clear Chat' }).click();
            await page.getByRole('alertdialog').getByRole('button', { name: 'Clear Chat' }).click();
            await panel(page).getByText('Chat with your Book').waitFor();
            const left = await backend(page, async (bookId) => {
                const invoke = window.__VELMORA_BRIDGE__!.invoke.bind(window.__VELMORA_BRIDGE__);
                const list = (await invoke('get_book_conversations', { bookId })) as { id: string }[];
                const messages = (await invoke('get_book_conversation_messages', { conversationId: list[0]!.id })) as unknown[];
                return [list.length, messages.length];
            });
            expect(left).toEqual([1, 0]);
        });
    });

    it('applies character, lore, event, metadata and story-path cards to the book', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['send_editor_message_stream', 'create_character', 'create_setting']);
        const author = await backend(page, async (bookId) => {
            const invoke = window.__VELMORA_BRIDGE__!.invoke.bind(window.__VELMORA_BRIDGE__);
            const id = await invoke('create_timeline_event', { bookId, title: 'Siege', date: 'Year 3' });
            await invoke('update_timeline_event', { id, title: 'Siege', description: 'Walls fall', date: 'Year 3' });
            await invoke('create_node', { bookId, parentId: null, type: 'chapter', title: 'One', orderIndex: 7, content: '<p>x</p>' });
            const [book] = (await invoke('get_books', {})) as { author: string }[];
            return book!.author;
        });
        expect(author).toBeTruthy();
        await page.reload();
        const suggestions = [
            { type: 'character_suggestion', name: 'Mara', role: 'Pilot', description: 'Tall and kind' },
            { type: 'lore_suggestion', title: 'Harbour', type_category: 'Location', details: 'Old stones' },
            { type: 'timeline_suggestion', title: 'siege', description: 'The walls hold' },
            { type: 'metadata_suggestion', genre: 'Grimdark', author: null },
            { type: 'story_path_suggestion', title: 'Flight', description: 'They flee <north>' },
        ];
        await withModel(page, async (model) => {
            await model.script('POST', COMPLETIONS, [streamed(['Ideas:\n```json\n', JSON.stringify(suggestions), '\n```'])]);
            await say(page, 'Ideas please');
            const chat = panel(page);
            await chat.getByText('Ideas:').waitFor();
            await chat.getByRole('button', { name: 'Add', exact: true }).click();
            await chat.getByRole('button', { name: 'Add to World' }).click();
            await chat.getByRole('button', { name: 'Update', exact: true }).click();
            await chat.getByRole('button', { name: 'Update Metadata' }).click();
            await chat.getByRole('button', { name: 'Draft Chapter' }).click();
            await chat.getByText('✓ Drafted').waitFor();
            await expect.poll(() => chat.getByText('Added', { exact: true }).count()).toBe(2);
            await expect.poll(() => chat.getByText('Updated', { exact: true }).count()).toBe(2);

            const book = await backend(page, async (bookId) => {
                const invoke = window.__VELMORA_BRIDGE__!.invoke.bind(window.__VELMORA_BRIDGE__) as (cmd: string, args: object) => Promise<Any>;
                const [character] = await invoke('get_nodes_by_type', { bookId, nodeType: 'character' });
                const profile = await invoke('get_character_profile', { nodeId: character.id });
                const [setting] = await invoke('get_nodes_by_type', { bookId, nodeType: 'setting' });
                const lore = await invoke('get_setting_profile', { nodeId: setting.id });
                const node = await invoke('get_node', { nodeId: setting.id });
                const events = await invoke('get_timeline_events', { bookId });
                const [b] = await invoke('get_books', {});
                const chapters = ((await invoke('get_nodes', { bookId })) as Any[]).filter((n) => n.type === 'chapter');
                return {
                    character: character.title,
                    personality: profile.personality,
                    appearance: profile.appearance,
                    lore: [setting.title, lore.setting_type, lore.details, node.content],
                    events,
                    book: [b.genre, b.author],
                    chapters: chapters.map((c) => [c.title, c.order_index, c.content]),
                };
            });
            expect(book.character).toBe('Mara');
            expect([book.personality, book.appearance]).toEqual(['Tall and kind', 'Tall and kind']);
            expect(book.lore).toEqual(['Harbour', 'Location', 'Old stones', 'Old stones']);
            const events = book.events as { title: string; description: string; date: string }[];
            expect(events.map((e) => [e.title, e.description, e.date])).toEqual([['siege', 'The walls hold', 'Year 3']]);
            // A null author in the suggestion keeps the stored one.
            expect(book.book).toEqual(['Grimdark', author]);
            expect(book.chapters).toContainEqual(['Flight', 1007, '<p><em>They flee &lt;north&gt;</em></p>']);
            await page.getByRole('treeitem', { name: 'Flight' }).waitFor();

            // The applied keys live in the message: after a reload the cards still show applied.
            await page.reload();
            await panel(page).getByText('✓ Drafted').waitFor();
            // What was added now exists, so every applied card reads "Updated".
            await expect.poll(() => panel(page).getByText('Updated', { exact: true }).count()).toBe(4);
            expect(await panel(page).getByRole('button', { name: /^(Add|Add to World|Update|Update Metadata)$/ }).count()).toBe(0);
        });
    });

    it('replaces text in an open chapter, refuses with none open, and adds entities shown as existing', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['send_editor_message_stream', 'add_book_chat_message']);
        await backend(page, async (bookId) => {
            const invoke = window.__VELMORA_BRIDGE__!.invoke.bind(window.__VELMORA_BRIDGE__);
            await invoke('create_node', { bookId, parentId: null, type: 'chapter', title: 'Alpha', orderIndex: 1, content: '<p>The old door.</p>' });
            await invoke('create_character', { bookId, title: 'Ada' });
            const conversationId = await invoke('create_book_conversation', { bookId });
            const entities = [
                { name: 'ada', type: 'Character', context: 'a' },
                { name: 'Port Vell', type: 'Location', context: 'A city' },
            ];
            const metadata = JSON.stringify({ type: 'entity_extraction', entities });
            await invoke('add_book_chat_message', { conversationId, role: 'assistant', content: '## Entities', metadata });
        });
        await page.reload();
        const chat = panel(page);
        await chat.getByText('Exists').waitFor();
        await chat.getByRole('button', { name: 'Add to Settings: Port Vell' }).click();
        await expect.poll(() => chat.getByText('Added', { exact: true }).count()).toBe(1);
        const settings = await backend(page, async (bookId) => {
            const nodes = (await window.__VELMORA_BRIDGE__!.invoke('get_nodes_by_type', { bookId, nodeType: 'setting' })) as Any[];
            return nodes.map((n) => `${n.title}:${n.content}`);
        });
        expect(settings).toEqual(['Port Vell:A city']);

        await withModel(page, async (model) => {
            const fix = { type: 'content_suggestion', title: 'Fix', content: 'new', original: 'old' };
            await model.replyWith(['```json\n' + JSON.stringify(fix) + '\n```']);
            await page.click('#activity--summary');
            await say(page, 'Fix it');
            await chat.getByRole('button', { name: 'Replace' }).click();
            await page.getByText('Open a chapter in the editor first; nothing was changed.').waitFor();

            await page.click('#activity--chapters');
            await page.getByRole('treeitem', { name: 'Alpha' }).click();
            await page.locator('.ProseMirror').getByText('The old door.').waitFor();
            await chat.getByRole('button', { name: 'Replace' }).click();
            await chat.getByText('Replaced').waitFor();
            await expect.poll(() => page.locator('.ProseMirror').textContent()).toBe('The new door.');
        });
    });

    it('reports a stream error once, shows the notice for a refused key, and holds the editor while a reply streams', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['send_editor_message_stream']);
        await backend(page, async (bookId) => {
            const chapter = { bookId, parentId: null, type: 'chapter', title: 'Alpha', orderIndex: 1, content: '<p>Alpha begins.</p>' };
            await window.__VELMORA_BRIDGE__!.invoke('create_node', chapter);
        });
        await page.reload();
        await withModel(page, async (model) => {
            await model.script('POST', COMPLETIONS, [{ status: 500, content_type: 'application/json', pieces: ['{"error":{"message":"overloaded"}}'] }]);
            await say(page, 'one');
            await page.locator('[data-sonner-toast]').first().waitFor();
            // The input comes back once the command's answer has been handled after the error event;
            // a second report of the one failure would be drawn by the next frame.
            await expect.poll(() => page.locator('#chat-input').isEnabled()).toBe(true);
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            expect(await page.locator('[data-sonner-toast]').count()).toBe(1);
            await page.locator('[data-sonner-toast] button[aria-label="Close toast"]').first().click({ trial: false }).catch(() => {});

            const refused = { error: { message: 'HTTP 401: Incorrect API key provided', type: 'invalid_request_error' } };
            await model.script('POST', COMPLETIONS, [{ status: 401, content_type: 'application/json', pieces: [JSON.stringify(refused)] }]);
            await say(page, 'two');
            await page.getByRole('button', { name: 'Go to Settings' }).waitFor();
            await page.getByRole('button', { name: 'Go to Settings' }).click();

            await page.click('#activity--chapters');
            await page.getByRole('treeitem', { name: 'Alpha' }).click();
            await page.locator('.ProseMirror').getByText('Alpha begins.').waitFor();
            await model.script('POST', COMPLETIONS, [streamed(['Slowly', ' it ends.'], 1)]);
            await say(page, 'three');
            await panel(page).getByText('Slowly').waitFor();
            const continueButton = page.getByRole('button', { name: 'Continue Writing (AI)' });
            expect(await continueButton.isDisabled()).toBe(true);
            await model.release();
            await panel(page).getByText('Slowly it ends.').waitFor();
            await expect.poll(() => continueButton.isDisabled()).toBe(false);
            expect(await page.locator('.ProseMirror').textContent()).toBe('Alpha begins.');
        });
    });

    it('answers a research turn from its sources and lists them', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['run_research_task', 'create_research_card']);
        // The sample book comes with a research card of its own; only the pinned one is counted.
        await backend(page, async (bookId) => {
            const bridge = window.__VELMORA_BRIDGE__!;
            const cards = (await bridge.invoke('get_research_cards', { bookId })) as { id: string }[];
            for (const card of cards) await bridge.invoke('delete_research_card', { cardId: card.id });
        });
        await withModel(page, async (model) => {
            await model.replyWith(['Roman roads were layered stone.']);
            await say(page, '/research Roman roads');
            const chat = panel(page);
            await chat.getByText('SOURCES USED').waitFor();
            await chat.getByText('Roman roads', { exact: true }).waitFor();
            await chat.getByRole('button', { name: 'Add to Pinboard' }).first().click();
            await chat.getByText('Added to pinboard').first().waitFor();
            const cards = await backend(
                page,
                async (bookId) => (await window.__VELMORA_BRIDGE__!.invoke('get_research_cards', { bookId })) as { query: string }[],
            );
            expect(cards.map((c) => c.query)).toEqual(['Roman roads']);

            // Read again after another view and after a reload, the turn still shows the author's question.
            for (const readAgain of [
                async () => {
                    await page.click('#activity--characters');
                    await page.click('#activity--chapters');
                },
                () => page.reload(),
            ]) {
                await readAgain();
                await panel(page).getByText('Roman roads were layered stone.').first().waitFor();
                await panel(page).getByText('Roman roads', { exact: true }).waitFor();
                expect(await panel(page).getByText(/Based on the following research/).count()).toBe(0);
            }
        });
    });
});
