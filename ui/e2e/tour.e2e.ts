import type { Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';

import { hostAndBrowserPerTest, needs } from './harness';

const stored = (page: Page) =>
    page.evaluate(() => JSON.parse(localStorage.getItem('velmora-tutorial-storage') ?? 'null') as unknown);

const missionTitle = (page: Page) => page.locator('#tour-mission-title').textContent();

describe('guided tour', () => {
    const session = hostAndBrowserPerTest(undefined, { tour: true });

    it('starts at mission 1 on a fresh profile in the AI settings and highlights the Cloud card', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await expect.poll(() => missionTitle(page)).toBe('Mission 1: The Engine Room');
        await page.getByRole('heading', { name: 'AI Assistant Settings' }).waitFor();
        await page.locator('#ai-provider--cloud').waitFor();

        await page.getByRole('button', { name: 'Show Me' }).click();
        const overlay = page.locator('.driver-overlay');
        await overlay.waitFor();
        expect(await page.locator('#ai-provider--cloud.driver-active-element').count()).toBe(1);
        await page.keyboard.press('Escape');
        await overlay.waitFor({ state: 'detached' });
        expect(await missionTitle(page)).toBe('Mission 1: The Engine Room');
    });

    it('opens "The Device" of the sample book for missions 4 and 5', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['get_books', 'get_nodes']);
        await expect.poll(() => missionTitle(page)).toBe('Mission 1: The Engine Room');
        for (let step = 0; step < 3; step++) await page.getByRole('button', { name: 'Next Mission' }).click();
        await expect.poll(() => missionTitle(page)).toBe('Mission 4: The Crime Scene');
        await page.locator('#editor-main').waitFor();
        await expect.poll(() => page.locator('#editor-main').textContent()).toContain('cold');

        await page.getByRole('button', { name: 'Next Mission' }).click();
        await expect.poll(() => missionTitle(page)).toBe('Mission 5: The Detective');
        await page.locator('#editor-main').waitFor();
        await expect.poll(() => page.locator('#editor-main').textContent()).toContain('cold');
        // Reloaded on mission 5, the tour opens the scene again.
        await page.reload();
        await expect.poll(() => missionTitle(page)).toBe('Mission 5: The Detective');
        await expect.poll(() => page.locator('#editor-main').textContent()).toContain('cold');
    });

    it('stays skipped after a reload', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await expect.poll(() => missionTitle(page)).toBe('Mission 1: The Engine Room');
        await page.getByRole('button', { name: 'Next Mission' }).click();
        await page.getByRole('button', { name: 'Next Mission' }).click();
        await page.getByRole('button', { name: 'Skip Tutorial' }).click();
        await page.locator('#tour-mission-title').waitFor({ state: 'detached' });
        await page.click('#activity--help');
        await page.reload();
        await page.getByRole('heading', { name: 'Keyboard Shortcuts' }).waitFor();
        expect(await page.locator('#tour-mission-title').count()).toBe(0);
        expect(await stored(page)).toEqual({ state: { hasCompletedOnboarding: true, currentMission: 2 }, version: 0 });
    });
});
