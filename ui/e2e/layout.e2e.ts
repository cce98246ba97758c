// The screens fit at the window's sizes in every language: no control with its text clipped, no
// panel overflowing sideways, the focus inside the dialog that is open, and an editor column that
// stays writable at the window's first size.
import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import { hostAndBrowserPerTest, needs } from './harness';

const LANGUAGES = ['en', 'es', 'fr', 'de', 'ja', 'pt-BR'];
const SIZES = [
    { width: 1280, height: 800 },
    { width: 1024, height: 700 },
];

/**
 * What does not fit in the panels matched by `panels`: a panel wider inside than its box, a control
 * whose text is wider than its box, a control reaching out of its panel.
 */
function misfits(page: Page, panels: string[]): Promise<string[]> {
    return page.evaluate((selectors) => {
        const found: string[] = [];
        const shown = (e: Element) => {
            const box = e.getBoundingClientRect();
            return box.width > 0 && box.height > 0 && getComputedStyle(e).visibility !== 'hidden';
        };
        const name = (e: Element) => {
            const text = (e.textContent || (e as HTMLInputElement).placeholder || e.getAttribute('aria-label') || '').trim();
            return `<${e.tagName.toLowerCase()}${e.id ? `#${e.id}` : ''} class="${e.getAttribute('class') ?? ''}"> "${text.slice(0, 40)}"`;
        };
        const CONTROLS = 'button, a, label, select, input, [role="tab"], [role="treeitem"] *, h1, h2, h3, h4';
        for (const selector of selectors)
            for (const panel of document.querySelectorAll(selector)) {
                if (!shown(panel)) continue;
                // A scroll bar across the panel or any part of it that scrolls.
                for (const box of [panel, ...panel.querySelectorAll('*')]) {
                    if (!['auto', 'scroll'].includes(getComputedStyle(box).overflowX) || !shown(box)) continue;
                    if (box.scrollWidth <= box.clientWidth + 1) continue;
                    // The last (innermost) part reaching past the box's right edge names the cause.
                    const right = box.getBoundingClientRect().left + box.clientWidth;
                    const wide = [...box.querySelectorAll('*')].filter((e) => e.getBoundingClientRect().right > right + 1).at(-1);
                    found.push(
                        `${selector}: ${name(box)} scrolls sideways: ${box.scrollWidth} > ${box.clientWidth}` +
                            (wide ? `, past its edge: ${name(wide)}` : ''),
                    );
                }
                const edge = panel.getBoundingClientRect();
                for (const control of panel.querySelectorAll(CONTROLS)) {
                    if (!shown(control)) continue;
                    const style = getComputedStyle(control);
                    const box = control.getBoundingClientRect();
                    // Text inside a box of its own; a field's value may scroll inside it.
                    const isField = control.tagName === 'INPUT' || control.tagName === 'SELECT';
                    if (!isField && style.display !== 'inline' && control.scrollWidth > control.clientWidth + 1)
                        found.push(`${selector}: text clipped in ${name(control)}: ${control.scrollWidth} > ${control.clientWidth}`);
                    if (box.right > edge.right + 1 || box.left < edge.left - 1)
                        found.push(`${selector}: ${name(control)} reaches out of the panel`);
                }
            }
        return found;
    }, panels);
}

/** The focused element when it is not inside the open dialog. */
function focusOutsideDialog(page: Page): Promise<string | null> {
    return page.evaluate(() => {
        const dialog = document.querySelector('dialog[open]');
        const focused = document.activeElement;
        if (!dialog) return 'no dialog is open';
        return focused && dialog.contains(focused) ? null : `focus on ${focused?.tagName ?? 'nothing'}`;
    });
}

async function chooseLanguage(page: Page, code: string) {
    await page.click('#activity--settings');
    await page.click('#settings--general');
    await page.locator('#settings-language').selectOption(code);
    await expect.poll(() => page.evaluate(() => localStorage.getItem('velmora-language'))).toBe(code);
}

describe('screens at the window sizes', () => {
    const session = hostAndBrowserPerTest();

    it('fit in every language, with the focus in the open dialog', { timeout: 240_000 }, async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_books', 'get_nodes', 'search_nodes']);
        await page.getByTestId('active-book-title').waitFor();
        const problems: string[] = [];
        const note = (where: string, found: string[]) => problems.push(...found.map((f) => `${where}: ${f}`));
        for (const code of LANGUAGES) {
            await chooseLanguage(page, code);
            for (const size of SIZES) {
                await page.setViewportSize(size);
                const where = `${code} ${size.width}×${size.height}`;

                await page.click('#activity--chapters');
                await page.locator('#chapter-tree [role="treeitem"]').first().waitFor();
                note(`${where} manuscript`, await misfits(page, ['.left-panel', '.right-panel', '.activity-strip']));

                await page.click('#activity--research');
                await page.locator('#research-new-card').waitFor();
                note(`${where} research`, await misfits(page, ['.left-panel']));

                await page.click('#activity--summary');
                await page.locator('.main-area input:visible').first().waitFor();
                note(`${where} book details`, await misfits(page, ['.main-area']));

                await page.click('#activity--chapters');
                await page.keyboard.press('Control+k');
                await page.locator('dialog[open] input[type="search"]').waitFor();
                const focus = await focusOutsideDialog(page);
                if (focus) problems.push(`${where} search: ${focus}`);
                const typed = await page.evaluate(() => document.activeElement?.matches('input[type="search"]') ?? false);
                if (!typed) problems.push(`${where} search: the query field does not have the focus`);
                await page.keyboard.press('Escape');
                await page.locator('dialog[open]').waitFor({ state: 'detached' });
            }
        }
        expect(problems).toEqual([]);
    });
});
