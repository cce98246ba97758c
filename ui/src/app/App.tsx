// The root of the interface: the start-up, the main area by view and the layout around it. The
// state it shows lives in the workspace store; the frame's dialogs are its own.
import { Suspense, useEffect, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { useTranslation } from 'react-i18next';

import { PanelHandle } from '../components/PanelHandle';
import { useResizablePanel } from '../components/useResizablePanel';
import { ExportView, ImportView } from '../features/book';
import { AIChatPanel, CharacterChatPanel } from '../features/chat';
import { ChapterEditorView } from '../features/editor';
import { HelpView, ShortcutsDialog } from '../features/help';
import { NewProjectWizard, ProjectManagerDialog } from '../features/projects';
import { ReportAIContentDialog } from '../features/report';
import { SettingsDialog, SettingsView, startAutoBackup, startCloudBackupScheduler } from '../features/settings';
import { themeEffectClass, useTheme } from '../features/theme';
import { createChapter, type ChapterListHandle } from '../features/tree';
import { UpdateNotifier } from '../features/updates';
import { analytics } from '../lib/telemetry/analytics';
import { notifyChange, notifyEverythingChanged } from '../lib/changes';
import { activeProviderKind } from '../lib/telemetry/providerKind';
import { ACTIVE_VIEW_STORAGE_KEY } from '../lib/views';
import {
    bookDeleted,
    loadBooks,
    openCreatedBook,
    refreshActiveBook,
    useWorkspace,
    workspaceActions,
} from '../lib/workspace';
import { CharacterProfileView, preloadCharacterViews } from './characterViews';
import { ErrorBoundary } from './ErrorBoundary';
import { LoreMain, TimelineMain } from './bibleViews';
import { BookDetailsMain, TimeMachineMain } from './bookViews';
import { ResearchMain } from './researchViews';
import { SidePanel } from './SidePanel';
import { Toaster } from './Toaster';
import { TopBar } from './TopBar';
import { TourHost } from './tourHost';
import { useGlobalShortcuts } from './useGlobalShortcuts';

export const LEFT_WIDTH = { initialWidth: 256, minWidth: 200, maxWidth: 600 };
export const RIGHT_WIDTH = { initialWidth: 320, minWidth: 280, maxWidth: 600 };

function MainArea() {
    const activeView = useWorkspace((s) => s.activeView);
    const activeBook = useWorkspace((s) => s.activeBook);
    const summarySection = useWorkspace((s) => s.summarySection);
    const selectedNode = useWorkspace((s) => s.selectedNode);

    let main: ReactNode = null;
    switch (activeView) {
        case 'summary':
            if (summarySection === 'import')
                main = (
                    <ImportView
                        activeBook={activeBook}
                        onImportComplete={() => {
                            void refreshActiveBook();
                            notifyEverythingChanged();
                        }}
                    />
                );
            else if (summarySection === 'export') main = <ExportView bookId={activeBook?.id ?? ''} />;
            else if (summarySection === 'history') main = <TimeMachineMain />;
            else main = <BookDetailsMain />;
            break;
        case 'chapters':
            main = <ChapterEditorView />;
            break;
        case 'characters':
            main = (
                <CharacterProfileView
                    activeNode={selectedNode}
                    onOpenChat={(characterId, characterName) =>
                        workspaceActions.openCharacterChat({ characterId, characterName })
                    }
                />
            );
            break;
        case 'setting':
            main = <LoreMain />;
            break;
        case 'timeline':
            main = <TimelineMain />;
            break;
        case 'research':
            main = <ResearchMain />;
            break;
        case 'settings':
            main = <SettingsView />;
            break;
        case 'help':
            main = <HelpView />;
            break;
    }
    return <main className="main-area">{main}</main>;
}

/** The assistant in the right panel, fed from the workspace. */
function AssistantPanel({ onResizeStart, isResizing }: { onResizeStart: (event: MouseEvent) => void; isResizing: boolean }) {
    const activeView = useWorkspace((s) => s.activeView);
    const activeBook = useWorkspace((s) => s.activeBook);
    const selectedNode = useWorkspace((s) => s.selectedNode);
    return (
        <AIChatPanel
            activeBook={activeBook}
            activeView={activeView}
            activeCharacterNode={activeView === 'characters' ? selectedNode : null}
            activeNodeId={activeView === 'chapters' ? (selectedNode?.id ?? null) : null}
            onResizeStart={onResizeStart}
            isResizing={isResizing}
        />
    );
}

/** Start-up tasks, none waiting for another, and the session's usage events. */
function useStartUp(): void {
    const activeView = useWorkspace((s) => s.activeView);

    useEffect(() => {
        const stopAutoBackup = startAutoBackup();
        const stopCloudBackups = startCloudBackupScheduler();
        void loadBooks();
        void activeProviderKind().then((kind) => analytics.trackSessionStart(kind));

        // The session ends when the frame goes away or the window closes, whichever comes first.
        const started = Date.now();
        let ended = false;
        const endSession = () => {
            if (ended) return;
            ended = true;
            analytics.trackSessionEnd(Math.round((Date.now() - started) / 60000));
        };
        window.addEventListener('pagehide', endSession);
        return () => {
            stopAutoBackup();
            stopCloudBackups();
            window.removeEventListener('pagehide', endSession);
            endSession();
        };
    }, []);

    useEffect(() => {
        localStorage.setItem(ACTIVE_VIEW_STORAGE_KEY, activeView);
        analytics.trackViewChanged(activeView);
    }, [activeView]);
}

function Frame() {
    const { t } = useTranslation();
    const { theme } = useTheme();
    const activeView = useWorkspace((s) => s.activeView);
    const activeBook = useWorkspace((s) => s.activeBook);
    const focusMode = useWorkspace((s) => s.focusMode);
    const characterChat = useWorkspace((s) => s.characterChat);
    const [shortcutsOpen, setShortcutsOpen] = useState(false);
    const [settingsOpen, setSettingsOpen] = useState(false);
    const [reportOpen, setReportOpen] = useState(false);
    const [projectDialog, setProjectDialog] = useState<'manager' | 'wizard' | null>(null);
    // The project dialogs load with their first opening and then stay, so the wizard keeps its state.
    const [projectsLoaded, setProjectsLoaded] = useState(false);
    // Ctrl+K from another view: the search opens once the manuscript panel is on screen.
    const [searchWaits, setSearchWaits] = useState(false);
    const chapterList = useRef<ChapterListHandle>(null);

    const left = useResizablePanel({ ...LEFT_WIDTH, storageKey: 'velmora_left_sidebar_width', edge: 'left' });
    const right = useResizablePanel({ ...RIGHT_WIDTH, storageKey: 'velmora_right_sidebar_width', edge: 'right' });

    useStartUp();

    // The characters view's code is fetched right after the first screen, in a chunk of its own, so that
    // the view's first opening draws the list without waiting for its code behind the book's reads.
    useEffect(() => void preloadCharacterViews(), []);

    const newChapter = () =>
        void createChapter(useWorkspace.getState().activeBook).then((id) => id && notifyChange('nodes'));

    useEffect(() => {
        if (!searchWaits || !chapterList.current) return;
        setSearchWaits(false);
        chapterList.current.openSearch();
    }, [searchWaits, activeView]);

    // The chapter keys act on the node open in the editor, through the manuscript panel's rows;
    // outside that panel they are caught and do nothing.
    const openNodeId = () => useWorkspace.getState().selectedNode?.id ?? null;
    const onOpenNode = (action: 'delete' | 'rename') => {
        const nodeId = openNodeId();
        const list = chapterList.current;
        if (!nodeId || !list) return;
        if (action === 'delete') list.deleteNode(nodeId);
        else list.renameNode(nodeId);
    };
    useGlobalShortcuts({
        onCreateChapter: newChapter,
        onDeleteChapter: () => onOpenNode('delete'),
        onRenameChapter: () => onOpenNode('rename'),
        onNextChapter: () => chapterList.current?.openRow(openNodeId(), { kind: 'next' }),
        onPrevChapter: () => chapterList.current?.openRow(openNodeId(), { kind: 'previous' }),
        onJumpToChapter: (index) => chapterList.current?.openRow(openNodeId(), { kind: 'position', index }),
        onOpenSettings: () => setSettingsOpen(true),
        onToggleFocusMode: workspaceActions.toggleFocusMode,
        onShowShortcuts: () => setShortcutsOpen(true),
        onOpenSearch: () => {
            if (useWorkspace.getState().activeView === 'chapters' && chapterList.current) {
                chapterList.current.openSearch();
                return;
            }
            workspaceActions.changeView('chapters');
            setSearchWaits(true);
        },
    });

    const effect = themeEffectClass(theme);
    return (
        <div className={`app ${effect ?? ''}`}>
            <UpdateNotifier />
            <TourHost />
            <Toaster />
            <TopBar
                onSwitchProject={() => {
                    setProjectsLoaded(true);
                    setProjectDialog('manager');
                }}
            />
            <div className="app-body">
                <aside
                    className={`left-panel ${focusMode ? 'is-hidden' : ''} ${left.isResizing ? 'is-resizing' : ''}`}
                    aria-label={t(`layout.sidePanel.${activeView}`)}
                    style={{ width: focusMode ? 0 : left.width }}
                >
                    <SidePanel
                        activeView={activeView}
                        activeBook={activeBook}
                        chapterList={chapterList}
                        onCreateChapter={newChapter}
                        onOpenReport={() => setReportOpen(true)}
                        onResizeStart={left.handleMouseDown}
                        isResizing={left.isResizing}
                    />
                </aside>
                <MainArea />
                <aside
                    className={`right-panel ${focusMode ? 'is-hidden' : ''} ${right.isResizing ? 'is-resizing' : ''}`}
                    aria-label={t('layout.assistantPanel')}
                    style={{ width: focusMode ? 0 : right.width }}
                >
                    {characterChat && (
                        <>
                            <PanelHandle edge="right" onMouseDown={right.handleMouseDown} isResizing={right.isResizing} />
                            <CharacterChatPanel
                                key={characterChat.characterId}
                                characterId={characterChat.characterId}
                                characterName={characterChat.characterName}
                                onClose={workspaceActions.closeCharacterChat}
                            />
                        </>
                    )}
                    {/* Under a character chat the assistant is only hidden: back on screen, it shows its
                        conversation as it was, without reading it again. */}
                    <div style={{ display: characterChat ? 'none' : 'contents' }}>
                        <AssistantPanel onResizeStart={right.handleMouseDown} isResizing={right.isResizing} />
                    </div>
                </aside>
            </div>
            <ShortcutsDialog isOpen={shortcutsOpen} onClose={() => setShortcutsOpen(false)} />
            <SettingsDialog isOpen={settingsOpen} onClose={() => setSettingsOpen(false)} />
            <ReportAIContentDialog isOpen={reportOpen} onClose={() => setReportOpen(false)} />
            {projectsLoaded && (
                <Suspense fallback={null}>
                    <ProjectManagerDialog
                        isOpen={projectDialog === 'manager'}
                        onClose={() => setProjectDialog(null)}
                        activeBook={activeBook}
                        onSelectBook={workspaceActions.openBook}
                        onCreateProject={() => setProjectDialog('wizard')}
                        onBookDeleted={(bookId) => void bookDeleted(bookId)}
                    />
                    <NewProjectWizard
                        isOpen={projectDialog === 'wizard'}
                        onClose={() => setProjectDialog(null)}
                        onProjectCreated={(bookId) => {
                            setProjectDialog(null);
                            void openCreatedBook(bookId);
                        }}
                    />
                </Suspense>
            )}
        </div>
    );
}

export function App() {
    return (
        <ErrorBoundary>
            <Frame />
        </ErrorBoundary>
    );
}
