import { Maximize2, Minimize2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import type { Book } from '../lib/records';

export function TopBar({
    activeBook,
    onOpenProjectManager,
    activeView,
    focusMode,
    onToggleFocusMode,
}: {
    activeBook: Book | null;
    onOpenProjectManager: () => void;
    activeView: string;
    focusMode: boolean;
    onToggleFocusMode: () => void;
}) {
    const { t } = useTranslation();
    return (
        <header className="top-bar scanlines paper-texture">
            <span className="pulse-dot" aria-hidden />
            <span className="book-title" data-testid="active-book-title">
                {activeBook ? activeBook.title : t('layout.topBar.noProject')}
            </span>
            <span className="divider" aria-hidden />
            <button type="button" className="btn btn-ghost" onClick={onOpenProjectManager}>
                {t('layout.topBar.switchProject')}
            </button>
            <span className="spacer" />
            {activeView === 'chapters' && (
                <button
                    type="button"
                    className={`btn btn-ghost focus-button ${focusMode ? 'is-on' : ''}`}
                    title={focusMode ? t('layout.topBar.exitFocusMode') : t('layout.topBar.enterFocusMode')}
                    aria-pressed={focusMode}
                    onClick={onToggleFocusMode}
                >
                    {focusMode ? <Minimize2 size={16} aria-hidden /> : <Maximize2 size={16} aria-hidden />}
                    <span>{t('layout.topBar.focusMode')}</span>
                </button>
            )}
        </header>
    );
}
