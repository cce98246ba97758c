// The root of the interface: the start-up, the main area by view and the layout around it. The
// state it shows lives in the frame store.
import { useEffect, useRef, type ReactNode } from 'react';

import { ExportView } from '../features/book/ExportView';
import { ChapterEditorView } from '../features/editor/ChapterEditorView';
import { ImportView } from '../features/book/ImportView';
import { HelpView } from '../layout/HelpView';
import { PanelHandle } from '../layout/PanelHandle';
import { ShortcutsDialog } from '../layout/ShortcutsDialog';
import { Sidebar, type SidebarHandle } from '../layout/Sidebar';
import { TopBar } from '../layout/TopBar';
import { useGlobalShortcuts } from '../layout/useGlobalShortcuts';
import { useResizableSidebar } from '../layout/useResizableSidebar';
import { analytics } from '../telemetry/analytics';
import { activeProviderKind } from '../telemetry/providerKind';
import { AppearanceSettings } from '../theme/AppearanceSettings';
import { themeEffectClass, useTheme } from '../theme/ThemeProvider';
import { UpdateNotifier } from '../updates/UpdateNotifier';
import { OPEN_AI_SETTINGS_EVENT } from './aiErrors';
import { ErrorBoundary } from './ErrorBoundary';
import { frameActions, loadBooks, refreshActiveBook, useFrameStore } from './frameStore';
import { Toaster } from './Toaster';
import { ACTIVE_VIEW_STORAGE_KEY } from './views';

export const LEFT_WIDTH = { initialWidth: 256, minWidth: 200, maxWidth: 600 };
export const RIGHT_WIDTH = { initialWidth: 320, minWidth: 280, maxWidth: 600 };

/** "AI Assistant Settings" for the AI category, else the category id, each word capitalised. */
export function settingsHeading(category: string): string {
    const words = `${category === 'ai' ? 'AI Assistant' : category} Settings`;
    return words.replace(/\b\w/g, (c) => c.toUpperCase());
}

function MainArea() {
    const activeView = useFrameStore((s) => s.activeView);
    const settingsCategory = useFrameStore((s) => s.settingsCategory);
    const helpCategory = useFrameStore((s) => s.helpCategory);
    const activeBook = useFrameStore((s) => s.activeBook);
    const summarySection = useFrameStore((s) => s.summarySection);

    let main: ReactNode = null;
    switch (activeView) {
        case 'summary':
            if (summarySection === 'import')
                main = (
                    <ImportView
                        activeBook={activeBook}
                        onImportComplete={() => {
                            void refreshActiveBook();
                            frameActions.refreshTree();
                        }}
                    />
                );
            else if (summarySection === 'export') main = <ExportView bookId={activeBook?.id ?? ''} />;
            break;
        case 'chapters':
            main = <ChapterEditorView />;
            break;
        case 'settings':
            main = (
                <div className="settings-view">
                    <h1>{settingsHeading(settingsCategory)}</h1>
                    {settingsCategory === 'appearance' && <AppearanceSettings />}
                </div>
            );
            break;
        case 'help':
            main = <HelpView activeCategory={helpCategory} />;
            break;
    }
    return <main className="main-area">{main}</main>;
}

function Frame() {
    const { theme } = useTheme();
    const activeView = useFrameStore((s) => s.activeView);
    const activeBook = useFrameStore((s) => s.activeBook);
    const focusMode = useFrameStore((s) => s.focusMode);
    const settingsCategory = useFrameStore((s) => s.settingsCategory);
    const helpCategory = useFrameStore((s) => s.helpCategory);
    const summarySection = useFrameStore((s) => s.summarySection);
    const treeKey = useFrameStore((s) => s.treeKey);
    const shortcutsOpen = useFrameStore((s) => s.shortcutsOpen);

    const sidebar = useRef<SidebarHandle>(null);
    const left = useResizableSidebar({ ...LEFT_WIDTH, storageKey: 'velmora_left_sidebar_width', edge: 'left' });
    const right = useResizableSidebar({ ...RIGHT_WIDTH, storageKey: 'velmora_right_sidebar_width', edge: 'right' });

    // Start-up tasks, none waiting for another.
    useEffect(() => {
        void loadBooks();
        void activeProviderKind().then((kind) => analytics.trackSessionStart(kind));
        window.addEventListener(OPEN_AI_SETTINGS_EVENT, frameActions.openAISettings);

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
            window.removeEventListener(OPEN_AI_SETTINGS_EVENT, frameActions.openAISettings);
            window.removeEventListener('pagehide', endSession);
            endSession();
        };
    }, []);

    useEffect(() => {
        localStorage.setItem(ACTIVE_VIEW_STORAGE_KEY, activeView);
        analytics.trackViewChanged(activeView);
    }, [activeView]);

    useGlobalShortcuts({
        onCreateChapter: () => void sidebar.current?.createChapter(),
        onDeleteChapter: () => sidebar.current?.deleteCurrentChapter(),
        onRenameChapter: () => sidebar.current?.renameCurrentChapter(),
        onNextChapter: () => sidebar.current?.selectNextChapter(),
        onPrevChapter: () => sidebar.current?.selectPrevChapter(),
        onJumpToChapter: (index) => sidebar.current?.selectChapterByIndex(index),
        onOpenSettings: () => sidebar.current?.openSettings(),
        onToggleFocusMode: frameActions.toggleFocusMode,
        onShowShortcuts: () => useFrameStore.setState({ shortcutsOpen: true }),
        onOpenSearch: () => sidebar.current?.openSearch(),
    });

    const effect = themeEffectClass(theme);
    return (
        <div className={`app ${effect ?? ''}`}>
            <UpdateNotifier />
            <Toaster />
            <TopBar
                activeBook={activeBook}
                onOpenProjectManager={() => useFrameStore.setState({ projectManagerOpen: true })}
                activeView={activeView}
                focusMode={focusMode}
                onToggleFocusMode={frameActions.toggleFocusMode}
            />
            <div className="app-body">
                <aside
                    className={`left-panel ${focusMode ? 'is-hidden' : ''} ${left.isResizing ? 'is-resizing' : ''}`}
                    aria-label={`${activeView} panel`}
                    style={{ width: focusMode ? 0 : left.width }}
                >
                    <Sidebar
                        ref={sidebar}
                        activeView={activeView}
                        onViewChange={frameActions.changeView}
                        activeBook={activeBook}
                        settingsCategory={settingsCategory}
                        onSelectSettingsCategory={(category) => useFrameStore.setState({ settingsCategory: category })}
                        helpCategory={helpCategory}
                        onSelectHelpCategory={(category) => useFrameStore.setState({ helpCategory: category })}
                        summarySection={summarySection}
                        onSelectSummarySection={(section) => useFrameStore.setState({ summarySection: section })}
                        treeKey={treeKey}
                        onRefreshTree={frameActions.refreshTree}
                        onResizeStart={left.handleMouseDown}
                        isResizing={left.isResizing}
                    />
                </aside>
                <MainArea />
                <aside
                    className={`right-panel ${focusMode ? 'is-hidden' : ''} ${right.isResizing ? 'is-resizing' : ''}`}
                    aria-label="AI assistant"
                    style={{ width: focusMode ? 0 : right.width }}
                >
                    <PanelHandle edge="right" onMouseDown={right.handleMouseDown} isResizing={right.isResizing} />
                </aside>
            </div>
            <ShortcutsDialog
                isOpen={shortcutsOpen}
                onClose={() => useFrameStore.setState({ shortcutsOpen: false })}
            />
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
