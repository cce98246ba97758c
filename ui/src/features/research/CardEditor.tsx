// The open card's editor: its title and content boxes, the query, the sources as links, its status,
// and delete, run and save. The state and the commands are useOpenCard's.
import { Loader2, Save, Search, Trash2 } from 'lucide-react';
import { useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';

import { ConfirmDialog } from '../../components/ConfirmDialog';
import { errorText, shell } from '../../lib/bridge';
import type { ResearchCard } from '../../lib/records';
import { isWebAddress, sourceAddresses, STATUSES } from './researchCards';
import type { OpenCard } from './useOpenCard';

function SourceLinks({ card }: { card: ResearchCard }) {
    const { t } = useTranslation();
    const addresses = sourceAddresses(card);
    if (addresses.length === 0) return null;
    const open = (event: MouseEvent, address: string) => {
        // The program's own window never navigates away; the desktop's browser opens the page.
        event.preventDefault();
        shell.openUrl(address).catch((error: unknown) => console.error('Failed to open link:', errorText(error)));
    };
    return (
        <div className="research-sources">
            <h3 className="field-label">{t('research.sourcesLabel')}</h3>
            <ul>
                {addresses.map((address, index) => (
                    <li key={index}>
                        {isWebAddress(address) ? (
                            <a
                                href={address}
                                target="_blank"
                                rel="noopener noreferrer"
                                onClick={(event) => open(event, address)}
                            >
                                {address}
                            </a>
                        ) : (
                            <span className="muted">{address}</span>
                        )}
                    </li>
                ))}
            </ul>
        </div>
    );
}

export function CardEditor({ card, editor }: { card: ResearchCard; editor: OpenCard }) {
    const { t } = useTranslation();
    const [confirmDelete, setConfirmDelete] = useState(false);
    const { runningId, saving } = editor;
    const researching = runningId === card.id;
    const remove = async () => {
        if (!(await editor.remove())) setConfirmDelete(true);
    };
    return (
        <div className="research-detail">
            <button type="button" className="btn btn-ghost research-back" onClick={() => editor.openCard(null)}>
                {t('research.backToAll')}
            </button>
            <input
                type="text"
                className="research-title-box"
                aria-label={t('research.titlePlaceholder')}
                placeholder={t('research.titlePlaceholder')}
                value={editor.titleBox}
                onChange={(e) => editor.setTitleBox(e.target.value)}
            />
            <p className="research-query">
                <span className="field-label">{t('research.queryLabel')}</span>
                {card.query}
            </p>
            <SourceLinks card={card} />
            <label className="field research-content-field">
                <span className="field-label">{t('research.contentLabel')}</span>
                <textarea
                    className="research-content-box"
                    placeholder={t('research.contentPlaceholder')}
                    value={editor.contentBox}
                    // The run replaces this text when it ends; typing meanwhile would be lost.
                    readOnly={researching}
                    aria-busy={researching}
                    onChange={(e) => editor.setContentBox(e.target.value)}
                />
            </label>
            <div className="research-footer">
                <span className="field-label">{t('research.statusLabel')}</span>
                <div className="research-status-buttons" role="group" aria-label={t('research.statusLabel')}>
                    {STATUSES.map((status) => (
                        <button
                            key={status}
                            type="button"
                            className={`research-status status-${status} ${card.status === status ? 'is-current' : ''}`}
                            aria-pressed={card.status === status}
                            onClick={() => void editor.changeStatus(status)}
                        >
                            {t(`research.${status}`)}
                        </button>
                    ))}
                </div>
                <span className="spacer" />
                <button type="button" className="btn btn-ghost research-delete" onClick={() => setConfirmDelete(true)}>
                    <Trash2 size={16} aria-hidden />
                    {t('common.delete')}
                </button>
                <button
                    type="button"
                    className="btn btn-secondary"
                    disabled={runningId !== null}
                    onClick={() => void editor.runResearch()}
                >
                    <Search size={16} aria-hidden className={researching ? 'research-spin' : undefined} />
                    {t('research.startResearch')}
                </button>
                <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void editor.save()}>
                    {saving ? <Loader2 size={16} className="research-spin" aria-hidden /> : <Save size={16} aria-hidden />}
                    {t('research.saveChanges')}
                </button>
            </div>
            <ConfirmDialog
                isOpen={confirmDelete}
                onClose={() => setConfirmDelete(false)}
                onConfirm={() => void remove()}
                title={t('research.deleteCardTitle')}
                message={t('research.deleteCardMessage')}
                confirmText={t('common.delete')}
            />
        </div>
    );
}
