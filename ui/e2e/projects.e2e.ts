import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import { hostAndBrowserPerTest, needs } from './harness';

const SAMPLE_TITLE = 'The Clockwork Heart';

interface StoredNode {
    id: string;
    parent_id: string | null;
    type: string;
    title: string;
    order_index: number;
    chapter_notes: string | null;
}

async function books(page: Page): Promise<{ id: string; title: string; author: string | null }[]> {
    return page.evaluate(() => window.__VELMORA_BRIDGE__!.invoke('get_books', {})) as never;
}

async function nodesOf(page: Page, bookId: string): Promise<StoredNode[]> {
    return page.evaluate((id) => window.__VELMORA_BRIDGE__!.invoke('get_nodes', { bookId: id }), bookId) as never;
}

const topBarTitle = (page: Page) => page.getByTestId('active-book-title').textContent();

describe('projects', () => {
    const session = hostAndBrowserPerTest();

    it('lists the books newest first, renames the active one and deletes another and the active one', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_books', 'create_book', 'update_book_metadata', 'delete_book']);
        await expect.poll(() => topBarTitle(page)).toBe(SAMPLE_TITLE);
        // Update times count whole seconds: a second apart, the order is certain.
        for (const title of ['Older Idea', 'Newest Idea']) {
            await page.waitForTimeout(1100);
            await page.evaluate((t) => window.__VELMORA_BRIDGE__!.invoke('create_book', { title: t, author: 'Ann' }), title);
        }

        await page.getByRole('button', { name: 'Switch Project' }).click();
        const manager = page.getByRole('dialog', { name: 'Project Manager' });
        const cardTitles = () => manager.locator('.project-title').allTextContents();
        // The backend's order, in which the later of the two new books comes first. (The seeded sample's
        // stored time is written in another form and sorts after every time of the same day.)
        const order = (await books(page)).map((b) => b.title);
        expect(order.indexOf('Newest Idea')).toBeLessThan(order.indexOf('Older Idea'));
        await expect.poll(cardTitles).toEqual(order);
        const card = (title: string) => manager.locator('li.project-card', { hasText: title });
        await expect.poll(() => card(SAMPLE_TITLE).textContent()).toContain('Currently Active');

        await page.waitForTimeout(1100);
        await card(SAMPLE_TITLE).hover();
        await card(SAMPLE_TITLE).getByRole('button', { name: 'Edit Project' }).click();
        await manager.getByLabel('Project title').fill('The Clockwork Heart, Revised');
        await manager.getByRole('button', { name: 'Save changes' }).click();
        await expect.poll(() => topBarTitle(page)).toBe('The Clockwork Heart, Revised');
        await expect.poll(cardTitles).toEqual(['The Clockwork Heart, Revised', 'Newest Idea', 'Older Idea']);

        await card('Older Idea').hover();
        await card('Older Idea').getByRole('button', { name: 'Delete Project' }).click();
        await card('Older Idea').getByRole('button', { name: 'Delete', exact: true }).click();
        await expect.poll(cardTitles).toEqual(['The Clockwork Heart, Revised', 'Newest Idea']);
        expect(await topBarTitle(page)).toBe('The Clockwork Heart, Revised');

        const active = card('The Clockwork Heart, Revised');
        await active.hover();
        await active.getByRole('button', { name: 'Delete Project' }).click();
        await active.getByRole('button', { name: 'Delete', exact: true }).click();
        await expect.poll(cardTitles).toEqual(['Newest Idea']);
        await expect.poll(() => topBarTitle(page)).toBe('Newest Idea');
        expect((await books(page)).map((b) => b.title)).toEqual(['Newest Idea']);
    });

    for (const language of ['en', 'de']) {
        it(`creates a blank project and one from a template (${language})`, async () => {
            const { page } = session.browser;
            await page.goto(`${session.host.url}?lng=${language}`);
            await needs(page, ['get_books', 'create_book', 'get_nodes', 'create_node']);
            await expect.poll(() => topBarTitle(page)).toBe(SAMPLE_TITLE);
            const de = language === 'de';
            const switchProject = de ? 'Projekt wechseln' : 'Switch Project';

            // A blank project: a book and no nodes.
            await page.getByRole('button', { name: switchProject }).click();
            await page.getByRole('button', { name: de ? 'Neues Projekt erstellen' : 'Create New Project' }).click();
            const wizard = page.getByTestId('new-project-wizard');
            await wizard.getByRole('button', { name: de ? /^Belletristik/ : /^Fiction/ }).click();
            await wizard.getByLabel(de ? 'Projekttitel' : 'Project Title').fill('Empty Pages');
            await wizard.getByRole('button', { name: de ? 'Projekt erstellen' : 'Create Project' }).click();
            await expect.poll(() => topBarTitle(page)).toBe('Empty Pages');
            const blank = (await books(page)).find((b) => b.title === 'Empty Pages')!;
            expect(await nodesOf(page, blank.id)).toEqual([]);

            // From "three-act": nine nodes with the titles and guidance of the interface language.
            await page.getByRole('button', { name: switchProject }).click();
            await page.getByRole('button', { name: de ? 'Neues Projekt erstellen' : 'Create New Project' }).click();
            await wizard.getByRole('button', { name: de ? /^Belletristik/ : /^Fiction/ }).click();
            await wizard.getByLabel(de ? 'Projekttitel' : 'Project Title').fill('Three Acts');
            await wizard.getByLabel(de ? 'Aus Vorlage' : 'From Template').check();
            await wizard.getByRole('button', { name: de ? 'Weiter' : 'Next' }).click();
            await wizard.getByRole('button', { name: de ? 'Drei-Akt-Struktur' : 'Three Act Structure' }).click();
            await wizard.getByRole('button', { name: de ? 'Projekt erstellen' : 'Create Project' }).click();
            await expect.poll(() => topBarTitle(page)).toBe('Three Acts');

            const made = (await books(page)).find((b) => b.title === 'Three Acts')!;
            const nodes = await nodesOf(page, made.id);
            const sections = nodes.filter((n) => n.parent_id === null).sort((a, b) => a.order_index - b.order_index);
            expect(sections.map((n) => [n.type, n.title, n.order_index])).toEqual(
                de
                    ? [
                          ['section', 'Akt I: Die Einführung', 0],
                          ['section', 'Akt II: Die Konfrontation', 3],
                          ['section', 'Akt III: Die Auflösung', 6],
                      ]
                    : [
                          ['section', 'Act I: The Setup', 0],
                          ['section', 'Act II: The Confrontation', 3],
                          ['section', 'Act III: The Resolution', 6],
                      ],
            );
            const under = (parent: StoredNode) =>
                nodes.filter((n) => n.parent_id === parent.id).map((n) => n.order_index).sort((a, b) => a - b);
            expect(sections.map(under)).toEqual([
                [1, 2],
                [4, 5],
                [7, 8],
            ]);
            expect(nodes.every((n) => (n.chapter_notes ?? '') !== '')).toBe(true);
            const inciting = nodes.find((n) => n.order_index === 1)!;
            expect(inciting.chapter_notes).toBe(
                de
                    ? 'Das Ereignis, das die Geschichte in Gang setzt und die gewohnte Welt der Hauptfigur erschüttert.'
                    : "The event that sets the story in motion and disrupts the protagonist's ordinary world.",
            );
            // The new project's tree is on screen.
            await page.locator('#chapter-tree [role="treeitem"]').first().waitFor();
        });
    }
});
