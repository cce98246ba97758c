// The lore and timeline screens as the frame shows them: each loads its code the first time it opens,
// is drawn as soon as that code is in, and reads what it shows from the workspace.
import { Suspense } from 'react';

import { preloadable } from '../components/preloadable';
import {
    loadSettingProfileView,
    loadSettingsLoreSidebar,
    loadTimelineEventView,
    loadTimelineSidebar,
} from '../features/bible';
import { useWorkspace, workspaceActions } from '../lib/workspace';

const SettingsLoreSidebar = preloadable(loadSettingsLoreSidebar).Component;
const TimelineSidebar = preloadable(loadTimelineSidebar).Component;
const SettingProfileView = preloadable(loadSettingProfileView).Component;
const TimelineEventView = preloadable(loadTimelineEventView).Component;

export function LoreSidePanel() {
    const activeBook = useWorkspace((s) => s.activeBook);
    return (
        <Suspense fallback={null}>
            <SettingsLoreSidebar
                activeBook={activeBook}
                onSelectNode={workspaceActions.selectNode}
                onNodesDeleted={workspaceActions.nodesDeleted}
            />
        </Suspense>
    );
}

export function TimelineSidePanel() {
    const activeBook = useWorkspace((s) => s.activeBook);
    const activeEventId = useWorkspace((s) => s.selectedEvent?.id ?? null);
    return (
        <Suspense fallback={null}>
            <TimelineSidebar
                activeBook={activeBook}
                onSelectEvent={workspaceActions.selectEvent}
                activeEventId={activeEventId}
                onEventDeleted={workspaceActions.eventDeleted}
            />
        </Suspense>
    );
}

export function LoreMain() {
    const selectedNode = useWorkspace((s) => s.selectedNode);
    return (
        <Suspense fallback={null}>
            <SettingProfileView activeNode={selectedNode?.type === 'setting' ? selectedNode : null} />
        </Suspense>
    );
}

export function TimelineMain() {
    const selectedEvent = useWorkspace((s) => s.selectedEvent);
    return (
        <Suspense fallback={null}>
            <TimelineEventView activeEvent={selectedEvent} />
        </Suspense>
    );
}
