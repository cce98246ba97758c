// The research view as the frame shows it: the board in the main area and its side panel, which share
// the research store.
import { Suspense } from 'react';

import { ResearchBoardView, ResearchSidebar } from '../features/research';
import { useWorkspace } from '../lib/workspace';

export function ResearchSidePanel() {
    const activeBook = useWorkspace((s) => s.activeBook);
    return (
        <Suspense fallback={null}>
            <ResearchSidebar activeBook={activeBook} />
        </Suspense>
    );
}

export function ResearchMain() {
    const activeBook = useWorkspace((s) => s.activeBook);
    return (
        <Suspense fallback={null}>
            <ResearchBoardView activeBook={activeBook} />
        </Suspense>
    );
}
