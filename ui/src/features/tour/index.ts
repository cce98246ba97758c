// The guided tour: its progress is read at start; the panel and its highlight load only while the
// tour is still to be finished.
import { lazy } from 'react';

export { TUTORIAL_STORAGE_KEY, useTutorialProgress } from './tutorialProgress';
export const TutorialMissionPanel = lazy(() =>
    import('./TutorialMissionPanel').then((m) => ({ default: m.TutorialMissionPanel })),
);
