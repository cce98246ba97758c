// The manuscript panel against the real backend: building, renaming and rearranging the tree, what
// survives a reload, refused moves, deleting the open chapter, and search.
import { describe, expect, it } from 'vitest';
import type { Locator, Page } from 'playwright-core';

import { hostAndBrowserPerTest, needs } from './harness';

const ACT = 'Act 1: The Discovery';

/** The rows of the tree as "title@level", top to bottom. */
async function rows(page: Page): Promise<string[]> {
    return page
        .locator('#chapter-tree [role="treeitem"]')
        .evaluateAll((items) => items.map((i) => `${i.getAttribute('aria-label')}@${i.getAttribute('aria-level')}`));
}

function row(page: Page, title: string): Locator {
    return page.locator(`#chapter-tree [role="treeitem"][aria-label="${title}"]`);
}

/** Drags one row onto another with the mouse, in small steps as a hand would. */
async function drag(page: Page, from: string, to: string): Promise<void> {
    const source = await row(page, from).boundingBox();
    const target = await row(page, to).boundingBox();
    if (!source || !target) throw new Error(`rows ${from} and ${to} must be on screen`);
    const x = source.x + 40;
    const y = source.y + source.height / 2;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + (target.y > source.y ? 8 : -8), { steps: 4 });
    await page.mouse.move(x, target.y + target.height / 2, { steps: 12 });
    await page.mouse.up();
}

async function rename(page: Page, from: string, to: string): Promise<void> {
    await row(page, from).first().dblclick();
    const box = page.getByRole('textbox', { name: 'Title' });
    await box.fill(to);
    await box.press('Enter');
    await row(page, to).waitFor();
}

describe('the manuscript tree against the real backend', () => {
    const session = hostAndBrowserPerTest();

    it('builds, renames, nests and drags chapters, and keeps the result over a reload', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_nodes', 'create_node', 'update_node_title', 'reorder_nodes']);
        await row(page, ACT).waitFor();
        expect(await rows(page)).toEqual([`${ACT}@1`]);

        const newChapter = page.getByRole('button', { name: 'New Chapter' });
        await newChapter.click();
        await row(page, 'New Chapter').waitFor();
        await rename(page, 'New Chapter', 'Arrival');
        await newChapter.click();
        await row(page, 'New Chapter').waitFor();
        await rename(page, 'New Chapter', 'Departure');
        await expect.poll(() => rows(page)).toEqual([`${ACT}@1`, 'Arrival@1', 'Departure@1']);

        // Indent makes Departure the last child of the row above; outdent puts it back after it.
        await row(page, 'Departure').hover();
        await row(page, 'Departure').getByRole('button', { name: 'Indent (Move Right)' }).click();
        await expect.poll(() => rows(page)).toEqual([`${ACT}@1`, 'Arrival@1', 'Departure@2']);
        await row(page, 'Departure').hover();
        await row(page, 'Departure').getByRole('button', { name: 'Outdent (Move Left)' }).click();
        await expect.poll(() => rows(page)).toEqual([`${ACT}@1`, 'Arrival@1', 'Departure@1']);

        // Dropped on the first scene of the act, Arrival becomes the act's first child.
        await row(page, ACT).getByRole('button', { name: 'Expand' }).click();
        await expect.poll(() => rows(page)).toEqual([`${ACT}@1`, 'The Shop@2', 'The Device@2', 'Arrival@1', 'Departure@1']);
        await drag(page, 'Arrival', 'The Shop');
        await expect
            .poll(() => rows(page))
            .toEqual([`${ACT}@1`, 'Arrival@2', 'The Shop@2', 'The Device@2', 'Departure@1']);

        await page.reload();
        await row(page, ACT).getByRole('button', { name: 'Expand' }).click();
        await expect
            .poll(() => rows(page))
            .toEqual([`${ACT}@1`, 'Arrival@2', 'The Shop@2', 'The Device@2', 'Departure@1']);
    });

    it('refuses to drop a part into its own children, before asking the backend', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_nodes', 'reorder_nodes']);
        const moves: unknown[] = [];
        await page.exposeFunction('__recordMove', (args: unknown) => moves.push(args));
        await page.evaluate(() => {
            const bridge = window.__VELMORA_BRIDGE__!;
            const invoke = bridge.invoke.bind(bridge);
            bridge.invoke = (cmd, args) => {
                if (cmd === 'reorder_nodes') (window as unknown as { __recordMove: (a: unknown) => void }).__recordMove(args);
                return invoke(cmd, args);
            };
        });
        await row(page, ACT).getByRole('button', { name: 'Expand' }).click();
        await row(page, 'The Device').waitFor();
        await drag(page, ACT, 'The Device');
        await page.getByText('An item cannot be moved into itself or one of its children.').waitFor();
        expect(moves).toEqual([]);
        expect(await rows(page)).toEqual([`${ACT}@1`, 'The Shop@2', 'The Device@2']);
    });

    it('closes the open chapter when it or its part is deleted', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_nodes', 'delete_node']);
        const empty = page.getByRole('heading', { name: 'No chapter selected' });
        await row(page, ACT).click();
        await row(page, 'The Device').click();
        await page.getByRole('toolbar', { name: 'Formatting' }).waitFor();
        await empty.waitFor({ state: 'detached' });

        await row(page, ACT).hover();
        await row(page, ACT).getByRole('button', { name: 'Delete' }).click();
        const confirm = page.getByRole('alertdialog', { name: 'Delete Chapter?' });
        await confirm.getByRole('button', { name: 'Delete' }).click();
        await page.getByText('No chapters or scenes yet.').waitFor();
        await empty.waitFor();
    });

    it('finds a scene by its text and opens it', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_nodes', 'search_nodes']);
        await row(page, ACT).waitFor();
        await page.getByRole('button', { name: 'Search', exact: true }).click();
        const dialog = page.getByRole('dialog', { name: 'Search' });
        await dialog.getByRole('searchbox').fill('d');
        await dialog.getByText('Type at least 2 characters to search').waitFor();
        await dialog.getByRole('searchbox').fill('The Device');
        const hit = dialog.getByRole('button', { name: /^The Device/ });
        await hit.click();
        await dialog.waitFor({ state: 'detached' });
        await page.getByRole('heading', { name: 'No chapter selected' }).waitFor({ state: 'detached' });
    });
});
