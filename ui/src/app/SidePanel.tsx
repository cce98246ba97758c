// The left panel: the activity bar, the side panel of the active view and the resize handle.
import type { MouseEvent, Ref } from 'react';
import { useTranslation } from 'react-i18next';

import { PanelHandle } from '../components/PanelHandle';
import { SummarySidebar } from '../features/book';
import { HelpSidebar } from '../features/help';
import { SettingsSidebar } from '../features/settings';
import { ChapterList, type ChapterListHandle } from '../features/tree';
import type { Book } from '../lib/records';
import type { ViewId } from '../lib/views';
import { useWorkspace, workspaceActions } from '../lib/workspace';
import { ActivityBar } from './ActivityBar';
import { CharactersSidebar } from './characterViews';
import { ResearchSidePanel } from './researchViews';
import { LoreSidePanel, TimelineSidePanel } from './bibleViews';

export interface SidePanelProps {
    activeView: ViewId;
    activeBook: Book | null;
    /** The manuscript panel, which the chapter keys reach through. */
    chapterList: Ref<ChapterListHandle>;
    onCreateChapter: () => void;
    onOpenReport: () => void;
    onResizeStart: (event: MouseEvent) => void;
    isResizing: boolean;
}

export function SidePanel({
    activeView,
    activeBook,
    chapterList,
    onCreateChapter,
    onOpenReport,
    onResizeStart,
    isResizing,
}: SidePanelProps) {
    const { t } = useTranslation();
    const summarySection = useWorkspace((s) => s.summarySection);
    const showsManuscript = activeView === 'chapters' || activeView === 'brainstorm';
    return (
        <div className="sidebar paper-texture scanlines">
            <nav className="activity-strip" aria-label={t('layout.mainNavigation')}>
                <ActivityBar activeView={activeView} activeBook={activeBook} onOpenReport={onOpenReport} />
            </nav>
            <div className="side-panel-slot">
                {showsManuscript && (
                    <ChapterList
                        ref={chapterList}
                        activeBook={activeBook}
                        onSelectNode={workspaceActions.selectNode}
                        onCreateChapter={onCreateChapter}
                        onBrainstorm={() => workspaceActions.changeView('brainstorm')}
                        onNodesDeleted={workspaceActions.nodesDeleted}
                    />
                )}
                {activeView === 'characters' && (
                    <CharactersSidebar
                        activeBook={activeBook}
                        onSelectNode={workspaceActions.selectNode}
                        onNodesDeleted={workspaceActions.nodesDeleted}
                    />
                )}
                {activeView === 'summary' && (
                    <SummarySidebar activeSection={summarySection} onSelectSection={workspaceActions.selectSummarySection} />
                )}
                {activeView === 'setting' && <LoreSidePanel />}
                {activeView === 'timeline' && <TimelineSidePanel />}
                {activeView === 'research' && <ResearchSidePanel />}
                {activeView === 'settings' && <SettingsSidebar />}
                {activeView === 'help' && <HelpSidebar />}
            </div>
            <PanelHandle edge="left" onMouseDown={onResizeStart} isResizing={isResizing} />
        </div>
    );
}
