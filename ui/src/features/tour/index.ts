// The guided tour: its progress is read at start; the panel and its highlight load only while the
// tour is still to be finished.
import { preloadable } from '../../components/preloadable';
import { missionIndex, showPlace, tourMissions, type MissionAction, type PlaceSetters } from './tourMissions';
import { useTutorialProgress } from './tutorialProgress';

export { TUTORIAL_STORAGE_KEY, useTutorialProgress } from './tutorialProgress';

const panel = preloadable(() => import('./TutorialMissionPanel').then((m) => m.TutorialMissionPanel));

export const TutorialMissionPanel = panel.Component;

export interface PendingTour {
    /** Where the tour's current mission leads. */
    action: MissionAction;
    /** Settles once the panel's code is in, or failed to load (the panel then says so where it is drawn). */
    panelLoaded: Promise<void>;
}

/**
 * Before the first screen: a tour still to be finished starts loading its panel and opens its
 * mission's view, so that the view's code and the panel's load together instead of one after the
 * other. Null when there is no tour to take.
 */
export function startPendingTour(setters: PlaceSetters): PendingTour | null {
    const { hasCompletedOnboarding, currentMission } = useTutorialProgress.getState();
    if (hasCompletedOnboarding) return null;
    const panelLoaded = panel.preload().catch(() => {});
    const { action } = tourMissions[missionIndex(currentMission)]!;
    showPlace(action, setters);
    return { action, panelLoaded };
}
