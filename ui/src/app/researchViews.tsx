// The research view as the frame shows it: the board in the main area and its side panel, sharing the
// card list, the loading flag, the selection and the status filter that the workspace keeps.
import { Suspense } from 'react';

import { ResearchBoardView, ResearchSidebar } from '../features/research';
import type { ResearchCard } from '../lib/records';
import { useWorkspace, workspaceActions } from '../lib/workspace';

const selectCard = (card: ResearchCard) => workspaceActions.selectResearchCard(card.id);

export function ResearchSidePanel() {
    const activeBook = useWorkspace((s) => s.activeBook);
    const cards = useWorkspace((s) => s.researchCards);
    const isLoading = useWorkspace((s) => s.researchLoading);
    const selectedCardId = useWorkspace((s) => s.selectedResearchCardId);
    const filter = useWorkspace((s) => s.researchFilter);
    return (
        <Suspense fallback={null}>
            <ResearchSidebar
                activeBook={activeBook}
                cards={cards}
                isLoading={isLoading}
                selectedCardId={selectedCardId}
                onCardSelect={selectCard}
                onStatusFilter={workspaceActions.filterResearch}
                currentFilter={filter}
                onRefreshResearch={workspaceActions.refreshResearch}
            />
        </Suspense>
    );
}

export function ResearchMain() {
    const activeBook = useWorkspace((s) => s.activeBook);
    const revision = useWorkspace((s) => s.researchStamp);
    const selectedCardId = useWorkspace((s) => s.selectedResearchCardId);
    const filter = useWorkspace((s) => s.researchFilter);
    return (
        <Suspense fallback={null}>
            <ResearchBoardView
                activeBook={activeBook}
                refreshTrigger={revision}
                filterStatus={filter}
                onCardsChange={workspaceActions.setResearchCards}
                onLoadingChange={workspaceActions.setResearchLoading}
                onCardSelect={selectCard}
                selectedCardId={selectedCardId}
            />
        </Suspense>
    );
}
