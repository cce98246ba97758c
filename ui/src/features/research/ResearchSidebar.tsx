// The research side panel: counts and the status filter over the board's cards, the cards as rows,
// a card from a typed topic, and research topics suggested by the AI, stored one card at a time.
import { Loader2, Plus, Sparkles } from 'lucide-react';
import { memo, useRef, useState, type FormEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { ConfirmDialog } from '../../components/ConfirmDialog';
import { Dialog } from '../../components/Dialog';
import { errorText } from '../../lib/bridge';
import { api, researchApi } from '../../lib/commandClient';
import { notifyChange } from '../../lib/changes';
import type { Book, ResearchCard } from '../../lib/records';
import { reportAIFailure } from '../ai';
import { STATUSES, statusCounts } from './researchCards';
import { researchActions, useResearch, type ResearchFilter } from './researchStore';

export interface ResearchSidebarProps {
    activeBook: Book | null;
}

const NO_CARDS: ResearchCard[] = [];
const selectCard = (card: ResearchCard) => researchActions.selectCard(card.id);
const onRefreshResearch = () => notifyChange('research');

// One row of the card list, drawn again only when its card or its selection changes: a filter or a
// count changing beside a thousand rows leaves them as they are.
const ResearchRow = memo(function ResearchRow({
    card,
    selected,
    onSelect,
}: {
    card: ResearchCard;
    selected: boolean;
    onSelect: (card: ResearchCard) => void;
}) {
    return (
        <li>
            <button
                type="button"
                className={`research-row ${selected ? 'is-selected' : ''}`}
                aria-current={selected ? 'true' : undefined}
                onClick={() => onSelect(card)}
            >
                <span className={`status-dot status-${card.status}`} aria-hidden />
                <span className="research-row-text">
                    <span className="research-row-title">{card.title}</span>
                    <span className="research-row-query">{card.query}</span>
                </span>
            </button>
        </li>
    );
});

export function ResearchSidebar({ activeBook }: ResearchSidebarProps) {
    const { t } = useTranslation();
    // The store's cards are shown once they are the active book's.
    const ours = useResearch((s) => s.bookId !== null && s.bookId === activeBook?.id);
    const storedCards = useResearch((s) => s.cards);
    const cards = ours ? storedCards : NO_CARDS;
    const isLoading = useResearch((s) => s.loading);
    const selectedCardId = useResearch((s) => s.selectedCardId);
    const currentFilter = useResearch((s) => s.filter);
    const onCardSelect = selectCard;
    const onStatusFilter = researchActions.filter;
    const [suggesting, setSuggesting] = useState(false);
    const [confirmSuggest, setConfirmSuggest] = useState(false);
    const [newCardOpen, setNewCardOpen] = useState(false);
    const [topic, setTopic] = useState('');
    const topicField = useRef<HTMLInputElement>(null);

    if (!activeBook) return <div className="side-panel research-sidebar muted padded">{t('research.noBook')}</div>;
    const bookId = activeBook.id;
    const counts = statusCounts(cards);

    const createCard = async (event: FormEvent) => {
        event.preventDefault();
        if (topic.trim() === '') return;
        try {
            await researchApi.createCard(bookId, topic, topic, topic, []);
        } catch (error) {
            console.error('Failed to create research card:', errorText(error));
            toast.error(t('research.createFailed'), { description: errorText(error) });
            return;
        }
        setTopic('');
        setNewCardOpen(false);
        toast.success(t('research.cardCreated'));
        onRefreshResearch();
    };

    const suggest = async () => {
        setSuggesting(true);
        toast.info(t('research.analyzing'));
        let created = 0;
        try {
            const topics = await api.aiSuggestResearchTopics(bookId);
            if (topics.length === 0) {
                toast.info(t('research.noSuggestions'));
                return;
            }
            for (const suggestion of topics) {
                await researchApi.createCard(bookId, suggestion.title, suggestion.query, suggestion.reason, []);
                created += 1;
            }
            toast.success(t('research.autoPopulateSuccess', { count: created }));
        } catch (error) {
            console.error('Failed to suggest research topics:', errorText(error));
            reportAIFailure(error, (text) => toast.error(t('research.analyzeFailed'), { description: text }));
        } finally {
            setSuggesting(false);
            // Cards stored before a failure stay, and are shown.
            if (created > 0) onRefreshResearch();
        }
    };

    const filters: { id: ResearchFilter; label: string; count: number }[] = [
        { id: 'all', label: t('research.allCards'), count: cards.length },
        ...STATUSES.map((status) => ({ id: status, label: t(`research.${status}`), count: counts[status] })),
    ];

    return (
        <div className="side-panel research-sidebar">
            <div className="side-panel-header research-sidebar-header">
                <span>{t('research.title')}</span>
                <span className="muted">{t('research.subtitle_plural', { count: cards.length })}</span>
            </div>
            <div className="research-actions">
                <button
                    id="research-new-card"
                    type="button"
                    className="btn btn-primary btn-small"
                    disabled={suggesting}
                    onClick={() => setNewCardOpen(true)}
                >
                    <Plus size={14} aria-hidden />
                    {t('research.newResearch')}
                </button>
                <button
                    type="button"
                    className="btn btn-secondary btn-small"
                    disabled={suggesting}
                    onClick={() => setConfirmSuggest(true)}
                >
                    <Sparkles size={14} aria-hidden className={suggesting ? 'research-spin' : undefined} />
                    {suggesting ? t('research.analyzing') : t('research.suggestResearch')}
                </button>
            </div>

            <section className="research-section" aria-labelledby="research-quick-stats">
                <h3 id="research-quick-stats" className="research-section-title">
                    {t('research.quickStats')}
                </h3>
                <dl className="research-stats">
                    <div>
                        <dt>{t('research.total')}</dt>
                        <dd>{cards.length}</dd>
                    </div>
                    {STATUSES.map((status) => (
                        <div key={status}>
                            <dt>
                                <span className={`status-dot status-${status}`} aria-hidden />
                                {t(`research.${status}`)}
                            </dt>
                            <dd>{counts[status]}</dd>
                        </div>
                    ))}
                </dl>
            </section>

            <section className="research-section" aria-labelledby="research-filter">
                <h3 id="research-filter" className="research-section-title">
                    {t('research.filterByStatus')}
                </h3>
                <div className="research-filters" role="group" aria-labelledby="research-filter">
                    {filters.map(({ id, label, count }) => (
                        <button
                            key={id}
                            type="button"
                            className={`research-filter filter-${id} ${currentFilter === id ? 'is-current' : ''}`}
                            aria-pressed={currentFilter === id}
                            onClick={() => onStatusFilter(id)}
                        >
                            <span>{label}</span>
                            <span className="research-filter-count">{count}</span>
                        </button>
                    ))}
                </div>
            </section>

            <section className="research-section research-recent" aria-labelledby="research-recent">
                <h3 id="research-recent" className="research-section-title">
                    {t('research.recentCards')}
                </h3>
                {isLoading ? (
                    <Loader2 className="research-spin" size={20} aria-label={t('common.loading')} />
                ) : cards.length === 0 ? (
                    <p className="muted">{t('research.noCards')}</p>
                ) : (
                    <ul className="research-rows">
                        {cards.map((card) => (
                            <ResearchRow
                                key={card.id}
                                card={card}
                                selected={card.id === selectedCardId}
                                onSelect={onCardSelect}
                            />
                        ))}
                    </ul>
                )}
            </section>

            <Dialog
                isOpen={newCardOpen}
                onClose={() => setNewCardOpen(false)}
                title={t('research.newResearch')}
                width="md"
                initialFocus={topicField}
            >
                <form onSubmit={(event) => void createCard(event)}>
                    <label className="field">
                        <span className="field-label">{t('research.topic')}</span>
                        <input
                            ref={topicField}
                            type="text"
                            value={topic}
                            placeholder={t('research.topicPlaceholder')}
                            onChange={(e) => setTopic(e.target.value)}
                        />
                    </label>
                    <div className="dialog-actions">
                        <button type="button" className="btn btn-secondary" onClick={() => setNewCardOpen(false)}>
                            {t('common.cancel')}
                        </button>
                        <button type="submit" className="btn btn-primary" disabled={topic.trim() === ''}>
                            {t('common.create')}
                        </button>
                    </div>
                </form>
            </Dialog>
            <ConfirmDialog
                isOpen={confirmSuggest}
                onClose={() => setConfirmSuggest(false)}
                onConfirm={() => void suggest()}
                title={t('research.autoPopulateTitle')}
                message={t('research.autoPopulateConfirm')}
                confirmText={t('common.generate')}
                variant="info"
            />
        </div>
    );
}
