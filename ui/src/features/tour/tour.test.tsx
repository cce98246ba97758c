import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { useWorkspace } from '../../lib/workspace';
import { book, renderApp } from '../../test/renderApp';
import { highlight, SHOW_ME_DELAY_MS, whenShown } from './highlight';
import { startPendingTour } from './index';
import { TUTORIAL_STORAGE_KEY, useTutorialProgress } from './tutorialProgress';

const highlighted = vi.hoisted(() => [] as Element[]);
vi.mock('driver.js', () => ({
    driver: () => ({ highlight: ({ element }: { element: Element }) => highlighted.push(element), destroy: () => {} }),
}));

const SAMPLE = book('b1', 'The Clockwork Heart');
const DEVICE = { id: 'n-device', book_id: 'b1', parent_id: 'n-act', type: 'scene', title: 'The Device' };
const nodes = [{ id: 'n-act', book_id: 'b1', parent_id: null, type: 'folder', title: 'Act 1' }, DEVICE];

function renderTour(mission: number, handlers = {}) {
    return renderApp({ get_books: () => [SAMPLE], get_nodes: () => nodes, ...handlers }, { tour: { mission } });
}

const state = () => useWorkspace.getState();
const button = (name: string) => screen.getByRole('button', { name });

describe('guided tour', () => {
    beforeEach(() => {
        highlighted.length = 0;
        vi.spyOn(console, 'error').mockImplementation(() => {});
    });

    it('opens the AI settings at the first start and walks the missions with their views', async () => {
        localStorage.setItem('velmora_active_view', 'timeline');
        renderTour(0);
        // The panel's code loads on first use: give a busy machine time.
        expect(await screen.findByRole('heading', { name: 'Mission 1: The Engine Room' }, { timeout: 20_000 })).toBeInTheDocument();
        // The panel opens its mission's view right after it is drawn.
        await waitFor(() => expect([state().activeView, state().settingsCategory]).toEqual(['settings', 'ai']));
        expect(screen.getByRole('progressbar', { name: 'Tour progress' })).toHaveAttribute('aria-valuenow', '1');

        fireEvent.click(button('Next Mission'));
        expect(screen.getByRole('heading', { name: 'Mission 2: The Manuscript' })).toBeInTheDocument();
        expect([state().activeView, state().summarySection]).toEqual(['summary', 'details']);
        fireEvent.click(button('Next Mission'));
        expect(state().activeView).toBe('chapters');
        expect(JSON.parse(localStorage.getItem(TUTORIAL_STORAGE_KEY) ?? '')).toEqual({
            state: { hasCompletedOnboarding: false, currentMission: 2 },
            version: 0,
        });

        // Skip on mission 3 ends the tour for good.
        fireEvent.click(button('Skip Tutorial'));
        expect(screen.queryByRole('heading', { name: /Mission 3/ })).toBeNull();
        expect(JSON.parse(localStorage.getItem(TUTORIAL_STORAGE_KEY) ?? '').state.hasCompletedOnboarding).toBe(true);
    });

    it('opens "The Device" of the active book for missions 4 and 5, keeping it on the way', async () => {
        const { bridge } = renderTour(3);
        await waitFor(() => expect(state().selectedNode?.id).toBe('n-device'));
        expect(state().activeView).toBe('chapters');
        expect(bridge.callsOf('get_nodes')).toContainEqual({ bookId: 'b1' });
        act(() => useWorkspace.setState({ selectedNode: null }));
        fireEvent.click(button('Next Mission'));
        expect(await screen.findByRole('heading', { name: 'Mission 5: The Detective' })).toBeInTheDocument();
        await waitFor(() => expect(state().selectedNode?.id).toBe('n-device'));
    });

    it('logs a failed scene look-up and stays on the chapters view', async () => {
        renderTour(4, { get_nodes: () => { throw 'database is locked'; } });
        await waitFor(() => expect(console.error).toHaveBeenCalledWith('Failed to navigate to scene:', 'database is locked'));
        expect(state().activeView).toBe('chapters');
        expect(state().selectedNode).toBeNull();
    });

    it('highlights the mission\'s element with Show Me, and nothing that is absent', async () => {
        renderTour(6, { get_research_cards: () => [] });
        fireEvent.click(await screen.findByRole('button', { name: 'Show Me' }));
        expect(state().activeView).toBe('research');
        await waitFor(() => expect(highlighted.map((e) => e.id)).toEqual(['research-new-card']));

        fireEvent.click(button('Next Mission'));
        expect(screen.getByRole('button', { name: 'Finish Tour' })).toBeInTheDocument();
        expect(screen.queryByRole('button', { name: 'Skip Tutorial' })).toBeNull();
        act(() => useWorkspace.setState({ activeView: 'help' }));
        fireEvent.click(button('Show Me'));
        expect([state().activeView, state().summarySection]).toEqual(['summary', 'history']);
        await waitFor(() => expect(highlighted.map((e) => e.id)).toEqual(['research-new-card', 'summary--history']));
        // An element the page does not show is not highlighted: the mission only navigates.
        highlight('no-such-element')();
        expect(highlighted).toHaveLength(2);

        fireEvent.click(button('Finish Tour'));
        expect(useTutorialProgress.getState().hasCompletedOnboarding).toBe(true);
        expect(screen.queryByRole('region', { name: /Mission/ })).toBeNull();
    });

    it('shrinks to a pill and, restored, opens the mission\'s view again', async () => {
        renderTour(1);
        fireEvent.click(await screen.findByRole('button', { name: 'Minimize' }));
        act(() => useWorkspace.setState({ activeView: 'help' }));
        expect(screen.queryByRole('heading', { name: 'Mission 2: The Manuscript' })).toBeNull();
        fireEvent.click(button('Resume Tutorial'));
        expect(screen.getByRole('heading', { name: 'Mission 2: The Manuscript' })).toBeInTheDocument();
        expect(state().activeView).toBe('summary');
    });

    it('opens a pending tour\'s place before the first screen, with its panel\'s code loading, and nothing once done', async () => {
        for (const [mission, calls] of [
            [0, [['view', 'settings'], ['category', 'ai']]],
            [1, [['view', 'summary'], ['section', 'details']]],
            [3, [['view', 'chapters']]],
        ] as const) {
            useTutorialProgress.setState({ hasCompletedOnboarding: false, currentMission: mission });
            const made: string[][] = [];
            const tour = startPendingTour({
                setActiveView: (view) => made.push(['view', view]),
                setActiveSettingsCategory: (category) => made.push(['category', category]),
                setActiveSummarySection: (section) => made.push(['section', section]),
            });
            expect(made).toEqual(calls);
            await expect(tour?.panelLoaded).resolves.toBeUndefined();
        }
        useTutorialProgress.setState({ hasCompletedOnboarding: true, currentMission: 0 });
        const untouched = vi.fn();
        expect(
            startPendingTour({ setActiveView: untouched, setActiveSettingsCategory: untouched, setActiveSummarySection: untouched }),
        ).toBeNull();
        expect(untouched).not.toHaveBeenCalled();
    });
});

describe('Show Me waiting for its element', () => {
    afterEach(() => vi.useRealTimers());

    // A view loading its code or data on a busy machine shows the element late: the wait is for the
    // element, however long, and ends when the author clicks or presses a key.
    it('answers once the element is drawn, however late, and not after the author moved on', async () => {
        vi.useFakeTimers();
        const drawn = (id: string) => document.body.append(Object.assign(document.createElement('div'), { id }));
        const seen = vi.fn();
        whenShown('late-anchor', seen);
        await vi.advanceTimersByTimeAsync(60_000);
        expect(seen).not.toHaveBeenCalled();
        drawn('late-anchor');
        await vi.advanceTimersByTimeAsync(0);
        expect(seen).toHaveBeenCalledTimes(1);

        const early = vi.fn();
        drawn('drawn-anchor');
        whenShown('drawn-anchor', early);
        await vi.advanceTimersByTimeAsync(SHOW_ME_DELAY_MS - 1);
        expect(early).not.toHaveBeenCalled();
        await vi.advanceTimersByTimeAsync(1);
        expect(early).toHaveBeenCalledTimes(1);

        const left = vi.fn();
        whenShown('never-anchor', left);
        await vi.advanceTimersByTimeAsync(SHOW_ME_DELAY_MS);
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'a' }));
        drawn('never-anchor');
        await vi.advanceTimersByTimeAsync(0);
        expect(left).not.toHaveBeenCalled();
    });
});
