import { FolderOpen, Maximize2, Minimize2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import { useWorkspace, workspaceActions } from '../lib/workspace';

export function TopBar({ onSwitchProject }: { onSwitchProject: () => void }) {
    const { t } = useTranslation();
    const activeBook = useWorkspace((s) => s.activeBook);
    const activeView = useWorkspace((s) => s.activeView);
    const focusMode = useWorkspace((s) => s.focusMode);
    return (
        <header className="top-bar scanlines paper-texture">
            <span className="pulse-dot" aria-hidden />
            <span className="book-title" data-testid="active-book-title">
                {activeBook ? activeBook.title : t('layout.topBar.noProject')}
            </span>
            <span className="divider" aria-hidden />
            <button type="button" className="btn btn-ghost switch-project" onClick={onSwitchProject}>
                <FolderOpen size={16} aria-hidden />
                <span>{t('layout.topBar.switchProject')}</span>
            </button>
            <span className="spacer" />
            {activeView === 'chapters' && (
                <button
                    type="button"
                    className={`btn btn-ghost focus-button ${focusMode ? 'is-on' : ''}`}
                    title={focusMode ? t('layout.topBar.exitFocusMode') : t('layout.topBar.enterFocusMode')}
                    aria-pressed={focusMode}
                    onClick={workspaceActions.toggleFocusMode}
                >
                    {focusMode ? <Minimize2 size={16} aria-hidden /> : <Maximize2 size={16} aria-hidden />}
                    <span>{t('layout.topBar.focusMode')}</span>
                </button>
            )}
        </header>
    );
}
