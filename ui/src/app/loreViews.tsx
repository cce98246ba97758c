// The lore, timeline, book details and checkpoint screens as the frame shows them: each loads its code
// the first time it opens and reads what it shows from the workspace.
import { lazy, Suspense } from 'react';

import { useWorkspace, workspaceActions } from '../lib/workspace';

const SettingsLoreSidebar = lazy(() =>
    import('../features/bible/lore/SettingsLoreSidebar').then((m) => ({ default: m.SettingsLoreSidebar })),
);
const TimelineSidebar = lazy(() =>
    import('../features/bible/timeline/TimelineSidebar').then((m) => ({ default: m.TimelineSidebar })),
);
const TimeMachineView = lazy(() =>
    import('../features/book/TimeMachineView').then((m) => ({ default: m.TimeMachineView })),
);

export function LoreSidePanel() {
    const activeBook = useWorkspace((s) => s.activeBook);
    const revision = useWorkspace((s) => s.loreRevision + s.treeRevision);
    return (
        <Suspense fallback={null}>
            <SettingsLoreSidebar
                activeBook={activeBook}
                onSelectNode={workspaceActions.selectNode}
                refreshTrigger={revision}
                onNodesDeleted={workspaceActions.nodesDeleted}
            />
        </Suspense>
    );
}

export function TimelineSidePanel() {
    const activeBook = useWorkspace((s) => s.activeBook);
    const revision = useWorkspace((s) => s.timelineRevision + s.treeRevision);
    const activeEventId = useWorkspace((s) => s.selectedEvent?.id ?? null);
    return (
        <Suspense fallback={null}>
            <TimelineSidebar
                activeBook={activeBook}
                onSelectEvent={workspaceActions.selectEvent}
                refreshTrigger={revision}
                onRefreshChat={workspaceActions.refreshChat}
                activeEventId={activeEventId}
                onEventDeleted={workspaceActions.eventDeleted}
            />
        </Suspense>
    );
}

export function TimeMachineMain() {
    const bookId = useWorkspace((s) => s.activeBook?.id ?? null);
    return (
        <Suspense fallback={null}>
            <TimeMachineView bookId={bookId} />
        </Suspense>
    );
}
