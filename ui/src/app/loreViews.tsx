// The lore, timeline, book details and checkpoint screens as the frame shows them: each loads its code
// the first time it opens, is drawn as soon as that code is in, and reads what it shows from the
// workspace.
import { Suspense } from 'react';

import { preloadable } from '../components/preloadable';
import { refreshActiveBook, useWorkspace, workspaceActions } from '../lib/workspace';

const SettingsLoreSidebar = preloadable(() =>
    import('../features/bible/lore/SettingsLoreSidebar').then((m) => m.SettingsLoreSidebar),
).Component;
const TimelineSidebar = preloadable(() =>
    import('../features/bible/timeline/TimelineSidebar').then((m) => m.TimelineSidebar),
).Component;
const SettingProfileView = preloadable(() =>
    import('../features/bible/lore/SettingProfileView').then((m) => m.SettingProfileView),
).Component;
const TimelineEventView = preloadable(() =>
    import('../features/bible/timeline/TimelineEventView').then((m) => m.TimelineEventView),
).Component;
const BookDetailsView = preloadable(() =>
    import('../features/book/BookDetailsView').then((m) => m.BookDetailsView),
).Component;
const TimeMachineView = preloadable(() =>
    import('../features/book/TimeMachineView').then((m) => m.TimeMachineView),
).Component;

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

export function TimeMachineMain() {
    const bookId = useWorkspace((s) => s.activeBook?.id ?? null);
    return (
        <Suspense fallback={null}>
            <TimeMachineView bookId={bookId} />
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

export function BookDetailsMain() {
    const activeBook = useWorkspace((s) => s.activeBook);
    return (
        <Suspense fallback={null}>
            <BookDetailsView activeBook={activeBook} onBookUpdated={() => void refreshActiveBook()} />
        </Suspense>
    );
}
