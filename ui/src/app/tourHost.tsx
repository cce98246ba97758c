// The guided tour as the frame shows it: nothing, not even its code, once it is finished or skipped.
import { Suspense } from 'react';

import { TutorialMissionPanel, useTutorialProgress } from '../features/tour';
import { useWorkspace, workspaceActions } from '../lib/workspace';

export function TourHost() {
    const done = useTutorialProgress((s) => s.hasCompletedOnboarding);
    const activeBook = useWorkspace((s) => s.activeBook);
    if (done) return null;
    return (
        <Suspense fallback={null}>
            <TutorialMissionPanel
                setActiveView={workspaceActions.showView}
                setActiveSettingsCategory={workspaceActions.selectSettingsCategory}
                setActiveSummarySection={workspaceActions.selectSummarySection}
                onSelectNode={workspaceActions.selectNode}
                activeBook={activeBook}
            />
        </Suspense>
    );
}
