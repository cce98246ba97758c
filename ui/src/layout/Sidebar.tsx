// The left panel: the activity bar, the side panel of the active view and the resize handle. Its
// handle gives the frame the chapter operations that the keyboard shortcuts call.
import { useEffect, useImperativeHandle, useRef, useState, type MouseEvent, type Ref } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { SummarySidebar } from '../features/book/SummarySidebar';
import type { ChapterStep } from '../features/tree/chapterKeys';
import { ChapterList, type ChapterListHandle } from '../features/tree/ChapterList';
import { frameActions, useFrameStore } from '../frame/frameStore';
import { SettingsDialog } from '../frame/SettingsDialog';
import type { HelpCategory, SettingsCategory, ViewId } from '../frame/views';
import { errorText } from '../lib/bridge';
import { api } from '../lib/commandClient';
import type { Book } from '../lib/records';
import { ReportAIContentDialog } from '../report/ReportAIContentDialog';
import { analytics } from '../telemetry/analytics';
import { ActivityBar } from './ActivityBar';
import { HelpSidebar } from './HelpView';
import { PanelHandle } from './PanelHandle';
import { SettingsCategoryNav } from './SettingsCategoryNav';

export const OPEN_SEARCH_DELAY_MS = 100;

export interface SidebarHandle {
    createChapter: () => Promise<void>;
    deleteCurrentChapter: () => void;
    renameCurrentChapter: () => void;
    selectNextChapter: () => void;
    selectPrevChapter: () => void;
    selectChapterByIndex: (index: number) => void;
    openSettings: () => void;
    openSearch: () => void;
    refreshTree: () => void;
}

export interface SidebarProps {
    ref?: Ref<SidebarHandle>;
    activeView: string;
    onViewChange: (view: ViewId) => void;
    activeBook: Book | null;
    settingsCategory: string;
    onSelectSettingsCategory: (category: SettingsCategory) => void;
    helpCategory: string;
    onSelectHelpCategory: (category: HelpCategory) => void;
    summarySection: string;
    onSelectSummarySection: (section: string) => void;
    /** Raised to reload the manuscript tree and the panels that follow it. */
    treeKey: number;
    onRefreshTree: () => void;
    onResizeStart: (event: MouseEvent) => void;
    isResizing: boolean;
}

/** The next free position at the top level: one past the largest index of any node, 0 for none. */
export function nextChapterIndex(nodes: { order_index?: number | null }[]): number {
    const largest = nodes.reduce((max, node) => Math.max(max, node.order_index ?? 0), -1);
    return largest + 1;
}

export function Sidebar({
    ref,
    activeView,
    onViewChange,
    activeBook,
    settingsCategory,
    onSelectSettingsCategory,
    helpCategory,
    onSelectHelpCategory,
    summarySection,
    onSelectSummarySection,
    treeKey,
    onRefreshTree,
    onResizeStart,
    isResizing,
}: SidebarProps) {
    const { t } = useTranslation();
    const [settingsOpen, setSettingsOpen] = useState(false);
    const [reportOpen, setReportOpen] = useState(false);
    const chapterList = useRef<ChapterListHandle>(null);
    const searchRequest = useFrameStore((s) => s.searchRequest);
    const searchesOpened = useRef(searchRequest);
    const showsManuscript = activeView === 'chapters' || activeView === 'brainstorm';

    // A search asked for while the manuscript panel was elsewhere opens once the panel is there.
    useEffect(() => {
        if (searchRequest === searchesOpened.current || !chapterList.current) return;
        searchesOpened.current = searchRequest;
        chapterList.current.openSearch();
    }, [searchRequest, activeView]);

    // The chapter keys act on the node open in the editor, through the manuscript panel's rows.
    const openNodeId = () => useFrameStore.getState().selectedNode?.id ?? null;
    const openRow = (step: ChapterStep) => chapterList.current?.openRow(openNodeId(), step);
    const withOpenNode = (action: (list: ChapterListHandle, nodeId: string) => void) => () => {
        const nodeId = openNodeId();
        if (nodeId && chapterList.current) action(chapterList.current, nodeId);
    };

    const createChapter = async () => {
        if (!activeBook) {
            console.error('No active book selected');
            toast.error('No active book found. Please refresh the app.');
            return;
        }
        try {
            const nodes = await api.getNodes(activeBook.id);
            await api.createNode(activeBook.id, undefined, 'chapter', t('common.newChapter'), nextChapterIndex(nodes));
            analytics.trackChapterCreated();
            onRefreshTree();
        } catch (error) {
            console.error('Failed to create chapter:', errorText(error));
            toast.error(t('sidebar.failedToCreate'));
        }
    };

    useImperativeHandle(ref, () => ({
        createChapter,
        // Outside the manuscript panel these keys are caught and do nothing.
        deleteCurrentChapter: withOpenNode((list, nodeId) => list.deleteNode(nodeId)),
        renameCurrentChapter: withOpenNode((list, nodeId) => list.renameNode(nodeId)),
        selectNextChapter: () => openRow({ kind: 'next' }),
        selectPrevChapter: () => openRow({ kind: 'previous' }),
        selectChapterByIndex: (index) => openRow({ kind: 'position', index }),
        openSettings: () => setSettingsOpen(true),
        openSearch: () => {
            if (activeView === 'chapters') {
                frameActions.requestSearch();
                return;
            }
            onViewChange('chapters');
            setTimeout(frameActions.requestSearch, OPEN_SEARCH_DELAY_MS);
        },
        refreshTree: onRefreshTree,
    }));

    return (
        <div className="sidebar paper-texture scanlines">
            <nav className="activity-strip" aria-label="Main navigation">
                <ActivityBar
                    activeView={activeView}
                    onViewChange={onViewChange}
                    activeBook={activeBook}
                    onOpenReport={() => setReportOpen(true)}
                />
            </nav>
            <div className="side-panel-slot">
                {showsManuscript && (
                    <ChapterList
                        ref={chapterList}
                        activeBook={activeBook}
                        onSelectNode={frameActions.selectNode}
                        onCreateChapter={() => void createChapter()}
                        onRefreshTree={onRefreshTree}
                        treeKey={treeKey}
                        onBrainstorm={() => onViewChange('brainstorm')}
                        onNodesDeleted={frameActions.nodesDeleted}
                    />
                )}
                {activeView === 'summary' && (
                    <SummarySidebar activeSection={summarySection} onSelectSection={onSelectSummarySection} />
                )}
                {activeView === 'settings' && (
                    <div className="side-panel">
                        <div className="side-panel-header">{t('sidebar.settings')}</div>
                        <SettingsCategoryNav
                            activeCategory={settingsCategory}
                            onSelectCategory={onSelectSettingsCategory}
                        />
                    </div>
                )}
                {activeView === 'help' && (
                    <HelpSidebar activeCategory={helpCategory} onSelectCategory={onSelectHelpCategory} />
                )}
            </div>
            <PanelHandle edge="left" onMouseDown={onResizeStart} isResizing={isResizing} />
            <SettingsDialog isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} activeBook={activeBook} />
            <ReportAIContentDialog isOpen={reportOpen} onClose={() => setReportOpen(false)} />
        </div>
    );
}
