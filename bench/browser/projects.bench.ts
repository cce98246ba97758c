// The project manager, a new project from a template, the research board and the first start with
// the guided tour, in Chromium against the test host. Prints its figures; run by `make bench`.
import type { Page } from 'playwright-core';

import { openBrowser, startHost, unknownCommands } from '../../ui/e2e/harness';

const BOOKS = 200;
const CARDS = 1000;

/** From a click to the frame after the awaited selector is in. */
async function timedClick(page: Page, click: () => Promise<void>, ready: string): Promise<number> {
    await page.evaluate(() => void ((window as unknown as { __t: number }).__t = 0));
    await page.evaluate(() => {
        document.addEventListener('click', () => ((window as unknown as { __t: number }).__t = performance.now()), {
            capture: true,
            once: true,
        });
    });
    await click();
    return page.evaluate(async (selector) => {
        while (!document.querySelector(selector)) await new Promise((r) => setTimeout(r, 1));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        return performance.now() - (window as unknown as { __t: number }).__t;
    }, ready);
}

describe('projects, research board and tour', () => {
    it('opens the manager, creates from a template, shows and filters the board, starts with the tour', async () => {
        const host = await startHost();
        const lines: string[] = [];
        try {
            // First start with the tour: the panel and the AI settings on screen.
            const fresh = await openBrowser({ tour: true });
            try {
                const started = Date.now();
                await fresh.page.goto(host.url);
                await fresh.page.locator('#tour-mission-title').waitFor();
                await fresh.page.locator('#ai-provider--cloud').waitFor();
                lines.push(`first start: tour panel and AI settings shown ${Date.now() - started} ms after the address was opened`);
            } finally {
                await fresh.close();
            }

            const browser = await openBrowser();
            const { page } = browser;
            try {
                await page.goto(host.url);
                await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
                await page.evaluate(async (count) => {
                    const bridge = window.__VELMORA_BRIDGE__!;
                    await Promise.all(
                        Array.from({ length: count }, (_, i) =>
                            bridge.invoke('create_book', { title: `Book ${i + 1}`, author: 'Bench' }),
                        ),
                    );
                }, BOOKS);
                await page.reload();
                await page.getByTestId('active-book-title').waitFor();

                // The manager's code loads on the first opening; the second shows the list alone.
                const managerMs: number[] = [];
                for (let round = 0; round < 3; round++) {
                    managerMs.push(
                        await timedClick(
                            page,
                            () => page.getByRole('button', { name: 'Switch Project' }).click(),
                            `[data-testid="project-manager"] li:nth-child(${BOOKS + 1}) .project-title`,
                        ),
                    );
                    await page.keyboard.press('Escape');
                    await page.getByTestId('project-manager').waitFor({ state: 'detached' });
                }
                // The backend's share: the list alone, straight through the bridge.
                const listMs = await page.evaluate(async () => {
                    const started = performance.now();
                    await window.__VELMORA_BRIDGE__!.invoke('get_books', {});
                    return performance.now() - started;
                });
                lines.push(
                    `project manager with ${BOOKS + 1} books: first opening ${managerMs[0]!.toFixed(0)} ms (code loaded), then ${managerMs
                        .slice(1)
                        .map((ms) => ms.toFixed(0))
                        .join(' and ')} ms (get_books alone ${listMs.toFixed(0)} ms)`,
                );

                // A project from "Hero's Journey" (15 nodes), from the button to the new book in the top bar.
                await page.getByRole('button', { name: 'Switch Project' }).click();
                await page.getByRole('button', { name: 'Create New Project' }).click();
                const wizard = page.getByTestId('new-project-wizard');
                await wizard.getByRole('button', { name: /^Fiction/ }).click();
                await wizard.getByLabel('Project Title').fill('Fifteen Nodes');
                await wizard.getByLabel('From Template').check();
                await wizard.getByRole('button', { name: 'Next' }).click();
                await wizard.getByRole('button', { name: "Hero's Journey (Monomyth)" }).click();
                const createMs = await page.evaluate(async () => {
                    const create = [...document.querySelectorAll('[data-testid="new-project-wizard"] button')].find(
                        (b) => b.textContent?.includes('Create Project'),
                    ) as HTMLButtonElement;
                    const started = performance.now();
                    create.click();
                    const title = () => document.querySelector('[data-testid="active-book-title"]')?.textContent;
                    while (title() !== 'Fifteen Nodes') await new Promise((r) => setTimeout(r, 1));
                    return performance.now() - started;
                });
                lines.push(`project from a 15-node template: created and opened in ${createMs.toFixed(0)} ms`);

                // The research board of 1,000 cards.
                const missing = await unknownCommands(page, ['create_research_card', 'get_research_cards']);
                if (missing.length) {
                    lines.push(`research board: not measured, the backend does not know ${missing.join(', ')} yet`);
                } else {
                    await page.evaluate(async (count) => {
                        const bridge = window.__VELMORA_BRIDGE__!;
                        const books = (await bridge.invoke('get_books', {})) as { id: string; title: string }[];
                        const bookId = books.find((b) => b.title === 'Fifteen Nodes')!.id;
                        for (let i = 0; i < count; i += 50)
                            await Promise.all(
                                Array.from({ length: Math.min(50, count - i) }, (_, j) =>
                                    bridge.invoke('create_research_card', {
                                        bookId,
                                        title: `Topic ${i + j + 1}`,
                                        query: `query ${i + j + 1}`,
                                        content: `Notes on topic ${i + j + 1}, with a few lines of what was found.`,
                                        sourceUrls: '[]',
                                    }),
                                ),
                            );
                    }, CARDS);
                    // The grid keeps tiles the filter leaves out, hidden, and is put away by its holder behind
                    // the empty state: the last card counts once it shows.
                    const lastShown = `.research-grid-holder:not([hidden]) > .research-grid > li:nth-child(${CARDS}):not([hidden])`;
                    const gridMs = await timedClick(page, () => page.click('#activity--research'), lastShown);
                    const filterMs: number[] = [];
                    for (const filter of [/^Canon/, /^All Cards/, /^Draft/, /^All Cards/]) {
                        const last = filter.source.includes('Canon') ? '.research-board .empty-state' : lastShown;
                        filterMs.push(
                            await timedClick(page, () => page.getByRole('button', { name: filter }).first().click(), last),
                        );
                    }
                    // A card opened from the grid, then back to all cards: the grid comes back as it was.
                    await page.locator('.research-tile').first().click();
                    const back = page.getByRole('button', { name: '← Back to all cards' });
                    const backMs = await timedClick(page, () => back.click(), lastShown);
                    lines.push(
                        `research board with ${CARDS} cards: grid ${gridMs.toFixed(0)} ms (code loaded); filter changes ${filterMs
                            .map((ms) => ms.toFixed(0))
                            .join(', ')} ms; back to all cards from an open card ${backMs.toFixed(0)} ms`,
                    );
                }
            } finally {
                await browser.close();
            }
        } finally {
            await host.stop();
            console.info(lines.join('\n'));
        }
    });
});
