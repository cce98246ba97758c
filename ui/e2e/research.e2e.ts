import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import { hostAndBrowserPerTest, needs, startFakes, useModel } from './harness';

const CARD_COMMANDS = [
    'get_research_cards',
    'create_research_card',
    'update_research_card',
    'update_research_card_status',
    'delete_research_card',
];

interface StoredCard {
    id: string;
    title: string;
    query: string;
    content: string;
    source_urls: string;
    status: string;
}

async function storedCards(page: Page): Promise<StoredCard[]> {
    return page.evaluate(async () => {
        const bridge = window.__VELMORA_BRIDGE__!;
        const books = (await bridge.invoke('get_books', {})) as { id: string }[];
        return bridge.invoke('get_research_cards', { bookId: books[0]!.id });
    }) as never;
}

// The sample book comes with a research card of its own; these tests count only the cards they make.
async function dropSampleCards(page: Page) {
    await page.evaluate(async () => {
        const bridge = window.__VELMORA_BRIDGE__!;
        const books = (await bridge.invoke('get_books', {})) as { id: string }[];
        const cards = (await bridge.invoke('get_research_cards', { bookId: books[0]!.id })) as { id: string }[];
        for (const card of cards) await bridge.invoke('delete_research_card', { cardId: card.id });
    });
}

async function openResearch(page: Page) {
    await page.click('#activity--research');
    await page.locator('#research-new-card').waitFor();
}

async function newCard(page: Page, topic: string) {
    await page.click('#research-new-card');
    const dialog = page.getByRole('dialog', { name: 'New Research' });
    await dialog.getByPlaceholder('e.g. Medieval Sword Making Techniques').fill(topic);
    await page.keyboard.press('Enter');
    await dialog.waitFor({ state: 'detached' });
}

const panel = (page: Page) => page.getByRole('complementary', { name: 'research panel' });
const board = (page: Page) => page.getByRole('main');

/** A tile the filter leaves out is in the page but neither seen, nor reached by the keyboard, nor given a role. */
async function expectLeftOut(page: Page, title: string) {
    const tile = board(page).locator('.research-tile', { hasText: title });
    expect(await tile.isVisible()).toBe(false);
    expect(await board(page).getByRole('button', { name: title }).count()).toBe(0);
    expect(await tile.evaluate((element: HTMLElement) => (element.focus(), document.activeElement === element))).toBe(false);
}

describe('research board', () => {
    const session = hostAndBrowserPerTest();

    it('creates, filters, saves, changes the status of and deletes cards', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_books', ...CARD_COMMANDS]);
        await dropSampleCards(page);
        await openResearch(page);
        await newCard(page, 'Escapement mechanisms');
        await newCard(page, 'Victorian street lamps');
        await board(page).getByText('Showing: All (2 card)').waitFor();
        expect((await storedCards(page)).map((c) => [c.title, c.query, c.content, c.source_urls, c.status])).toEqual([
            ['Victorian street lamps', 'Victorian street lamps', 'Victorian street lamps', '[]', 'draft'],
            ['Escapement mechanisms', 'Escapement mechanisms', 'Escapement mechanisms', '[]', 'draft'],
        ]);

        await board(page).getByRole('button', { name: /Escapement mechanisms/ }).click();
        // The grid stays in the page under the open card, put away.
        await expectLeftOut(page, 'Victorian street lamps');
        await board(page).getByLabel('Research title...').fill('Escapements');
        await board(page).getByPlaceholder('Research content...').fill('Anchor and verge escapements.');
        await board(page).getByRole('button', { name: 'Save Changes' }).click();
        await page.getByText('Research card saved').waitFor();
        await board(page).getByRole('button', { name: 'Canon' }).click();
        await expect.poll(async () => (await storedCards(page)).find((c) => c.title === 'Escapements')?.status).toBe('canon');
        const canonFilter = panel(page).getByRole('button', { name: /^Canon/ });
        await expect.poll(() => canonFilter.textContent()).toBe('Canon1');

        await board(page).getByRole('button', { name: '← Back to all cards' }).click();
        await canonFilter.click();
        await board(page).getByText('Showing: Canon (1 card)').waitFor();
        // Tiles the filter leaves out stay in the page, hidden: only those shown count.
        expect(await board(page).locator('.research-tile-title:visible').allTextContents()).toEqual(['Escapements']);
        await expectLeftOut(page, 'Victorian street lamps');
        await panel(page).getByRole('button', { name: /^Archived/ }).click();
        await board(page).getByText('No archived research cards').waitFor();
        await expectLeftOut(page, 'Escapements');
        await panel(page).getByRole('button', { name: /^All Cards/ }).click();

        await board(page).getByRole('button', { name: /Victorian street lamps/ }).click();
        await board(page).getByRole('button', { name: 'Delete' }).click();
        await page.getByRole('alertdialog', { name: 'Delete Research Card' }).getByRole('button', { name: 'Delete' }).click();
        await board(page).getByText('Showing: All (1 card)').waitFor();
        expect((await storedCards(page)).map((c) => c.title)).toEqual(['Escapements']);
        expect(session.browser.errors).toEqual([]);
    });

    it('appends the research result to the stored text of the card', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_books', 'run_research_task', ...CARD_COMMANDS]);
        const { fakes, stop } = await startFakes(['openai']);
        try {
            // One reply for every question of the run: the query, the routing (no web search) and the answer.
            await fakes.openai!.replyWith(['The anchor escapement ticks once a second.']);
            await useModel(page, fakes.openai!);
            await dropSampleCards(page);
            await openResearch(page);
            await newCard(page, 'Escapements');
            await board(page).getByRole('button', { name: /Escapements/ }).click();
            // Typed but not saved: stored first, then the result added to it.
            await board(page).getByPlaceholder('Research content...').fill('My notes.');
            await board(page).getByRole('button', { name: 'Start Research' }).click();
            await page.getByText('Research completed and saved').waitFor();
            const expected = 'My notes.\n\n--- Research Results ---\n\nThe anchor escapement ticks once a second.';
            expect(await board(page).getByPlaceholder('Research content...').inputValue()).toBe(expected);
            const [card] = await storedCards(page);
            expect([card?.content, card?.source_urls]).toEqual([expected, '[]']);
        } finally {
            await stop();
        }
    });

    it('stores the topics the AI suggests as cards', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_books', 'ai_suggest_research_topics', ...CARD_COMMANDS]);
        const { fakes, stop } = await startFakes(['openai']);
        try {
            const topics = [
                { title: 'Clock towers', query: 'history of clock towers', reason: 'The city is run by its clocks.' },
                { title: 'Steam pressure', query: 'boiler pressure safety', reason: 'The engines in chapter two.' },
            ];
            await fakes.openai!.replyWith([JSON.stringify(topics)]);
            await useModel(page, fakes.openai!);
            await dropSampleCards(page);
            await openResearch(page);
            await page.getByRole('button', { name: 'Suggest Research' }).click();
            await page.getByRole('alertdialog', { name: 'Generate Research Topics?' }).getByRole('button', { name: 'Generate' }).click();
            await page.getByText('Created 2 new research topics').waitFor();
            await board(page).getByText('Showing: All (2 card)').waitFor();
            const cards = await storedCards(page);
            expect(cards.map((c) => [c.title, c.query, c.content]).sort()).toEqual(
                topics.map((t) => [t.title, t.query, t.reason]).sort(),
            );
        } finally {
            await stop();
        }
    });
});
