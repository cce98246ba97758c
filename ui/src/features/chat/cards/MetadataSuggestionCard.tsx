import { BookOpen, Check } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import type { Book } from '../../../lib/records';
import type { Suggestion } from '../suggestions';
import { metadataRows, metadataUpdate } from './cardRules';
import { useRunning } from './cardContext';

export function MetadataSuggestionCard({
    suggestion,
    book,
    applied,
    onApplied,
}: {
    suggestion: Suggestion;
    book: Book;
    applied: boolean;
    onApplied: () => void;
}) {
    const { t } = useTranslation();
    const [running, run] = useRunning();
    const rows = metadataRows(suggestion, book);

    const update = () =>
        run(async () => {
            try {
                await api.updateBookMetadata(book.id, metadataUpdate(suggestion, book));
                toast.success(t('chat.cards.metadataUpdated'));
                onApplied();
            } catch (error) {
                console.error('Failed to update metadata:', error);
                toast.error(t('chat.cards.metadataFailed'), { description: errorText(error) });
            }
        });

    return (
        <div className={`suggestion-card metadata-card ${applied ? 'is-applied' : ''}`}>
            <div className="suggestion-card-head">
                <BookOpen size={14} aria-hidden />
                <div>
                    <h4 className="suggestion-card-title">{t('chat.cards.metadataTitle')}</h4>
                    <p className="suggestion-card-subtitle">{t('chat.cards.metadataSubtitle')}</p>
                </div>
            </div>
            <dl className="metadata-rows">
                {rows.map((row) => (
                    <div key={row.key} className="metadata-row">
                        <dt className="suggestion-label">{row.label}</dt>
                        <dd>
                            <span className="is-struck">{row.current ?? t('chat.cards.empty')}</span>
                            <span className="metadata-suggested">{row.suggested}</span>
                        </dd>
                    </div>
                ))}
            </dl>
            {applied ? (
                <span className="suggestion-badge is-applied">
                    <Check size={12} aria-hidden /> {t('chat.cards.updated')}
                </span>
            ) : (
                <button type="button" className="btn btn-primary btn-small" onClick={() => void update()} disabled={running}>
                    {running ? t('chat.cards.updating') : t('chat.cards.updateMetadata')}
                </button>
            )}
        </div>
    );
}
