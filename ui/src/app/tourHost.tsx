// The guided tour as the frame shows it: nothing, not even its code, once it is finished or skipped.
import { Suspense } from 'react';

import { preloadSettingsPane } from '../features/settings';
import { startPendingTour, TutorialMissionPanel, useTutorialProgress } from '../features/tour';
import { useWorkspace, workspaceActions } from '../lib/workspace';

const placeSetters = {
    setActiveView: workspaceActions.showView,
    setActiveSettingsCategory: workspaceActions.selectSettingsCategory,
    setActiveSummarySection: workspaceActions.selectSummarySection,
};

/**
 * Once, before the first screen: a tour still to be taken opens its mission's view and loads the code
 * of its panel and of a settings pane it opens, together. The first screen waits for them, so it is
 * drawn whole rather than in two steps each waiting on the other.
 */
export function prepareTour(): Promise<unknown> {
    const tour = startPendingTour(placeSetters);
    if (!tour) return Promise.resolve();
    const category = tour.action.settingsCategory;
    return Promise.all([tour.panelLoaded, category ? preloadSettingsPane(category) : null]);
}

export function TourHost() {
    const done = useTutorialProgress((s) => s.hasCompletedOnboarding);
    const activeBook = useWorkspace((s) => s.activeBook);
    if (done) return null;
    return (
        <Suspense fallback={null}>
            <TutorialMissionPanel {...placeSetters} onSelectNode={workspaceActions.selectNode} activeBook={activeBook} />
        </Suspense>
    );
}
