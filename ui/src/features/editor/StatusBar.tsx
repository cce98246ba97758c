// Words, the chapter's status and how its text stands with the backend.
import { useTranslation } from 'react-i18next';

import type { SaveStatus } from './autoSave';

export const STATUS_VALUES = ['draft', 'in_progress', 'review', 'final'] as const;

export function StatusBar({
    words,
    status,
    onStatusChange,
    saveStatus,
}: {
    words: number;
    status: string | null;
    onStatusChange: ((status: string) => void) | null;
    saveStatus: SaveStatus;
}) {
    const { t } = useTranslation();
    return (
        <div className="editor-status-bar">
            <span>
                {t('editor.words')} <span data-testid="word-count">{words}</span>
            </span>
            {onStatusChange && (
                <label className="status-select">
                    {t('editor.status')}
                    <select value={status || 'draft'} onChange={(e) => onStatusChange(e.target.value)}>
                        {STATUS_VALUES.map((value) => (
                            <option key={value} value={value}>
                                {t(`editor.status_options.${value}`)}
                            </option>
                        ))}
                    </select>
                </label>
            )}
            <span className={`save-status save-${saveStatus}`} role="status" data-testid="save-status">
                {saveStatus === 'saving' && (
                    <>
                        <span className="pulse-dot" aria-hidden />
                        {t('editor.saving')}
                    </>
                )}
                {saveStatus === 'saved' && t('editor.saved')}
                {saveStatus === 'error' && t('editor.saveFailed')}
            </span>
        </div>
    );
}
