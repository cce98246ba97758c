// Lore entries, tags, the timeline, book details, the cover and checkpoints against the real backend,
// with the model and the cloud image service at velmora-fakes.
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';

import { fakeServices, hostAndBrowserPerTest, needs, startFakes, useModel, type Fake } from './harness';

let fakes: Record<string, Fake>;
let stopFakes: () => Promise<void>;
beforeAll(async () => {
    ({ fakes, stop: stopFakes } = await startFakes(['openai', 'cloud']));
});
afterAll(async () => stopFakes?.());

/** A command through the page's bridge, with the first book's id as `bookId` where asked for. */
async function invoke<T>(page: Page, cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    return page.evaluate(
        async ({ cmd, args }) => {
            const bridge = window.__VELMORA_BRIDGE__!;
            const books = (await bridge.invoke('get_books', {})) as { id: string }[];
            const filled = Object.fromEntries(Object.entries(args).map(([k, v]) => [k, v === '$book' ? books[0]!.id : v]));
            return bridge.invoke(cmd, filled);
        },
        { cmd, args },
    ) as Promise<T>;
}

const row = (page: Page, title: string) => page.locator(`[role="treeitem"][aria-label="${title}"]`);
const main = (page: Page) => page.getByRole('main');

/** Opens a row of the manuscript tree, expanding its parent first when the tree shows that collapsed. */
async function openRow(page: Page, parent: string, title: string) {
    const expand = row(page, parent).getByRole('button', { name: 'Expand' });
    await row(page, title).or(expand).first().waitFor();
    if (!(await row(page, title).isVisible())) await expand.click();
    await row(page, title).click();
}

describe('the story bible and the book against the real backend', () => {
    const session = hostAndBrowserPerTest(() => fakeServices(fakes));

    it('makes and deletes tags, and a lore entry with tags and generated lore', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_tags', 'create_tag', 'delete_tag', 'create_setting', 'set_node_tags', 'ai_generate_lore']);
        await page.click('#activity--settings');
        await page.getByRole('button', { name: 'Lore & Tags' }).click();
        for (const name of ['Weapon', 'Ruin']) {
            await main(page).getByRole('button', { name: 'Add Tag' }).click();
            await main(page).getByPlaceholder('e.g., Weapon, Mythology, City').fill(name);
            await page.keyboard.press('Enter');
            await main(page).getByText(name, { exact: true }).waitFor();
        }
        await main(page).getByRole('button', { name: 'Delete tag Ruin' }).click();
        await main(page).getByText('Ruin', { exact: true }).waitFor({ state: 'detached' });
        expect((await invoke<{ name: string }[]>(page, 'get_tags', { bookId: '$book' })).map((t) => t.name)).toEqual(['Weapon']);

        await fakes.openai!.replyWith([JSON.stringify({ title: 'x', type: 'Fortress', details: '<p>Walls of glass.</p>' })]);
        await useModel(page, fakes.openai!);
        await page.click('#activity--setting');
        await page.getByRole('button', { name: 'New Entry' }).click();
        await row(page, 'New Entry').click();
        const name = main(page).getByPlaceholder('Setting Name');
        await expect.poll(() => name.inputValue()).toBe('New Entry');
        await name.fill('Glass Keep');
        await main(page).getByRole('button', { name: 'Add Label' }).click();
        await main(page).getByRole('button', { name: 'Weapon' }).click();
        await row(page, 'Glass Keep').waitFor();
        await main(page).getByRole('button', { name: 'Generate with AI' }).click();
        await main(page).locator('.ProseMirror').getByText('Walls of glass.').waitFor();

        const [entry] = await invoke<{ id: string; title: string; content: string }[]>(page, 'get_nodes_by_type', {
            bookId: '$book',
            nodeType: 'setting',
        });
        expect([entry?.title, entry?.content]).toEqual(['Glass Keep', '<p>Walls of glass.</p>']);
        await expect
            .poll(async () => (await invoke<{ name: string }[]>(page, 'get_tags_for_node', { nodeId: entry!.id })).map((t) => t.name))
            .toEqual(['Weapon']);
        await expect
            .poll(async () => (await invoke<{ setting_type: string }>(page, 'get_setting_profile', { nodeId: entry!.id })).setting_type)
            .toBe('Fortress');
        const asked = (await fakes.openai!.requests()).map((r) => r.body).join('\n');
        expect(asked).toContain('Generate detailed lore for: Glass Keep. Tags: Weapon. Create a rich, immersive description.');
        expect(session.browser.errors).toEqual([]);
    });

    it('edits an event with its characters, makes it widely known, and posts the consistency report to the chat', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['create_timeline_event', 'add_character_to_event', 'update_character_perspective', 'ai_analyze_timeline_consistency']);
        await invoke(page, 'create_character', { bookId: '$book', title: 'Ana' });
        await invoke(page, 'create_character', { bookId: '$book', title: 'Bo' });
        await page.click('#activity--timeline');
        await page.getByRole('button', { name: 'New Event' }).click();
        await page.locator('.timeline-row-main', { hasText: 'New Event' }).click();
        const title = main(page).getByPlaceholder('Event Title');
        await expect.poll(() => title.inputValue()).toBe('New Event');
        await title.fill('Siege');
        await main(page).getByPlaceholder('e.g. Year 305, The Age of Fire').fill('Year 3');
        await page.locator('.timeline-row-main', { hasText: 'Siege' }).waitFor();

        await main(page).getByRole('button', { name: 'Add Character' }).click();
        const dialog = page.getByRole('dialog', { name: 'Add Character to Event' });
        await dialog.getByRole('combobox').first().selectOption({ label: 'Ana' });
        await dialog.getByRole('combobox').nth(1).selectOption('present');
        await dialog.getByRole('button', { name: 'Add Character' }).click();
        await page.getByText('Character added').waitFor();
        await main(page).getByRole('button', { name: 'Widely Known' }).click();
        await page.getByText('Event marked as widely known').waitFor();
        const [event] = await invoke<{ id: string; title: string; date: string }[]>(page, 'get_timeline_events', { bookId: '$book' });
        expect([event?.title, event?.date]).toEqual(['Siege', 'Year 3']);
        const linked = await invoke<{ character_name: string; awareness_level: string }[]>(page, 'get_event_characters', {
            eventId: event!.id,
        });
        expect(linked.map((c) => [c.character_name, c.awareness_level])).toEqual([
            ['Ana', 'present'],
            ['Bo', 'learned_about'],
        ]);

        const issues = [
            { issue_type: 'Date', description: 'Ana is in two places', suggestion: 'move one', severity: 'high' },
            { issue_type: 'Order', description: 'The funeral precedes the death', suggestion: 'swap', severity: 'low' },
        ];
        await fakes.openai!.replyWith([JSON.stringify(issues)]);
        await useModel(page, fakes.openai!);
        await page.getByRole('button', { name: 'Analyze' }).click();
        await page.getByText('A detailed report has been sent to the chat.').waitFor();
        const [conversation] = await invoke<{ id: string }[]>(page, 'get_book_conversations', { bookId: '$book' });
        const messages = await invoke<{ role: string; content: string }[]>(page, 'get_book_conversation_messages', {
            conversationId: conversation!.id,
        });
        expect(messages.at(-1)).toMatchObject({
            role: 'assistant',
            content:
                '## Timeline Analysis Report\n\nFound 2 potential issues:\n\n' +
                '- **Date**: Ana is in two places (Severity: high)\n- **Order**: The funeral precedes the death (Severity: low)\n',
        });
        await page.getByRole('complementary', { name: 'AI assistant' }).getByText('Ana is in two places', { exact: false }).waitFor();
    });

    it('saves the book details, follows the title in the top bar, and tests the language', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['update_book_metadata', 'ai_test_language']);
        await page.click('#activity--summary');
        await page.click('#summary--details');
        const title = main(page).getByPlaceholder('Book Title');
        await title.fill('The Glass Keep');
        await expect.poll(() => page.getByTestId('active-book-title').textContent()).toBe('The Glass Keep');
        await main(page).getByLabel('Project Type').selectOption('non-fiction');
        await main(page).getByText('Category', { exact: true }).waitFor();
        await main(page).getByText("Author's Perspective").waitFor();
        await expect.poll(() => main(page).locator('.book-details-header').textContent()).toMatch(/Saved \d/);

        await fakes.openai!.replyWith(['¡Hola! Puedo escribir en español.']);
        await useModel(page, fakes.openai!);
        await main(page).getByLabel('Language', { exact: true }).fill('Spanish');
        await main(page).getByRole('button', { name: 'Test' }).click();
        await main(page).getByText('“¡Hola! Puedo escribir en español.”').waitFor();

        await page.reload();
        await page.click('#summary--details');
        await expect.poll(() => main(page).getByPlaceholder('Book Title').inputValue()).toBe('The Glass Keep');
        const [book] = await invoke<{ project_type: string; language: string }[]>(page, 'get_books');
        expect([book?.project_type, book?.language]).toEqual(['non-fiction', 'Spanish']);
    });

    it('generates a cover through the cloud image service', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['generate_book_cover', 'get_book_cover', 'get_project_styles']);
        await invoke(page, 'testhost:session|set', { token: 'cover-session' });
        await fakes.cloud!.control('/__accept_token', { token: 'cover-session' });
        await fakes.cloud!.control('/__image', { reply: 'url', file: 'a.png' });
        await page.click('#activity--summary');
        await page.click('#summary--details');
        await main(page).getByText('No Cover').waitFor();
        await main(page).locator('.cover-box').hover();
        await main(page).getByRole('button', { name: 'Generate', exact: true }).click();
        const dialog = page.getByRole('dialog', { name: 'Generate Book Cover' });
        await dialog.getByLabel('Visual Description / Prompt').fill('A lighthouse in a storm');
        await dialog.getByRole('button', { name: 'Generate Cover' }).click();
        await dialog.getByRole('img', { name: 'Generated Preview' }).waitFor();
        await dialog.getByRole('button', { name: 'Use This Cover' }).click();
        await main(page).getByRole('img', { name: 'Book cover' }).waitFor();
        const cover = await invoke<{ image_data: number[]; image_metadata: string }>(page, 'get_book_cover', { bookId: '$book' });
        expect(cover.image_data.length).toBeGreaterThan(0);
        expect(JSON.parse(cover.image_metadata)).toMatchObject({ prompt: 'A lighthouse in a storm' });
    });

    it('saves a checkpoint, restores the chapter text it held after a change, and deletes it', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['create_project_snapshot', 'get_project_snapshots', 'restore_project_snapshot', 'delete_project_snapshot']);
        await page.click('#activity--summary');
        await page.click('#summary--history');
        await main(page).getByPlaceholder('e.g. Before major rewrite of Chapter 3...').fill('Before the rewrite');
        await page.keyboard.press('Enter');
        await main(page).getByText('Before the rewrite').waitFor();

        const chapters = await invoke<{ id: string; title: string; content: string | null }[]>(page, 'get_nodes', { bookId: '$book' });
        const scene = chapters.find((n) => n.content)!;
        // The change is typed in the editor; leaving the chapters view saves it.
        await page.click('#activity--chapters');
        await openRow(page, chapters[0]!.title, scene.title);
        const text = page.locator('.ProseMirror').first();
        await text.click();
        await page.keyboard.press('Control+Home');
        await page.keyboard.type('CHANGED ');
        await page.click('#activity--summary');
        await page.click('#summary--history');
        await expect.poll(async () => (await invoke<{ content: string }>(page, 'get_node', { nodeId: scene.id })).content).toContain('CHANGED');

        await main(page).locator('.checkpoint-row').hover();
        await main(page).getByRole('button', { name: 'Restore' }).click();
        await page.getByRole('alertdialog', { name: 'Restore' }).getByRole('button', { name: 'Confirm' }).click();
        await page.waitForEvent('load');
        expect((await invoke<{ content: string }>(page, 'get_node', { nodeId: scene.id })).content).toBe(scene.content);
        await page.click('#activity--chapters');
        await openRow(page, chapters[0]!.title, scene.title);
        await expect.poll(() => page.locator('.ProseMirror').first().textContent()).not.toContain('CHANGED');

        await page.click('#activity--summary');
        await page.click('#summary--history');
        await main(page).locator('.checkpoint-row').hover();
        await main(page).getByRole('button', { name: 'Delete this checkpoint' }).click();
        await page.getByRole('alertdialog', { name: 'Delete this checkpoint' }).getByRole('button', { name: 'Confirm' }).click();
        await main(page).getByText('No checkpoints found. Create one above to start tracking your history.').waitFor();
        expect(await invoke<unknown[]>(page, 'get_project_snapshots', { bookId: '$book' })).toEqual([]);
    });
});
