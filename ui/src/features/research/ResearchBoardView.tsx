// The research board: the book's cards in a grid, filtered by status, and one card open for editing.
// The board reads and changes the list in the research store, which the side panel shows too.
import { Loader2, Search } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { EmptyState } from '../../components/EmptyState';
import { errorText } from '../../lib/bridge';
import { researchApi } from '../../lib/commandClient';
import { useChanges } from '../../lib/changes';
import type { Book, ResearchCard } from '../../lib/records';
import { CardEditor } from './CardEditor';
import { shownCards } from './researchCards';
import { ResearchGrid } from './ResearchGrid';
import { researchActions, useResearch } from './researchStore';
import { useOpenCard } from './useOpenCard';

export interface ResearchBoardViewProps {
    activeBook: Book | null;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

export function ResearchBoardView(props: ResearchBoardViewProps) {
    const { activeBook } = props;
    const { t } = useTranslation();
    if (!activeBook) return <EmptyState icon={<Search size={40} />} title={t('research.noBook')} />;
    // Another book starts a board of its own: nothing of the former one stays open.
    return <Board key={activeBook.id} {...props} activeBook={activeBook} />;
}

const selectCard = (card: ResearchCard) => researchActions.selectCard(card.id);

function Board({ activeBook }: { activeBook: Book }) {
    const { t } = useTranslation();
    const bookId = activeBook.id;
    // Before the first paint, so that nothing of another book's cards is shown.
    useLayoutEffect(() => researchActions.showBook(bookId), [bookId]);
    const cards = useResearch((s) => s.cards);
    const filterStatus = useResearch((s) => s.filter);
    const selectedCardId = useResearch((s) => s.selectedCardId);
    const loading = useCardsRead(bookId);
    const editor = useOpenCard(bookId);
    const { open, openCard } = editor;

    // A card chosen in the side panel opens here, once it is in the list.
    const [seen, setSeen] = useState({ selectedCardId, cards });
    if (seen.selectedCardId !== selectedCardId || seen.cards !== cards) {
        setSeen({ selectedCardId, cards });
        const chosen = selectedCardId && selectedCardId !== open?.id && cards.find((card) => card.id === selectedCardId);
        if (chosen) openCard(chosen);
    }

    const shown = useMemo(() => shownCards(cards, filterStatus), [cards, filterStatus]);
    const openFromGrid = useCallback(
        (card: ResearchCard) => {
            openCard(card);
            selectCard(card);
        },
        [openCard],
    );
    // The key keeps the grid the same element in both forms of the board, whose own element keeps its
    // style too: a change of the board's display would build every tile's box again.
    const grid = (
        <ResearchGrid
            key="grid"
            cards={cards}
            filter={filterStatus}
            away={open !== null || loading || shown.length === 0}
            onOpen={openFromGrid}
        />
    );

    if (open)
        return (
            <div className="research-board">
                <CardEditor card={open} editor={editor} />
                {grid}
            </div>
        );

    return (
        <div className="research-board">
            <header className="research-board-header">
                <h1>{t('research.boardTitle')}</h1>
                <p className="muted">
                    {t('research.showingLabel')} {capitalised(filterStatus)} (
                    {t('research.subtitle', { count: shown.length })})
                </p>
            </header>
            {loading ? (
                <div className="research-loading" role="status" aria-label={t('common.loading')}>
                    <Loader2 className="research-spin" size={28} aria-hidden />
                </div>
            ) : shown.length === 0 ? (
                <EmptyState
                    icon={<Search size={40} />}
                    title={
                        filterStatus === 'all'
                            ? t('research.noCards')
                            : t('research.noStatusCards', { status: filterStatus })
                    }
                    description={t('research.useAgentHint')}
                />
            ) : null}
            {grid}
        </div>
    );
}

/** Reads the book's cards into the store, and again on every research change; true until the latest read answered. */
function useCardsRead(bookId: string): boolean {
    const { t } = useTranslation();
    const refreshTrigger = useChanges('research');
    // Which load has answered: the board shows a spinner until the latest one has.
    const [answered, setAnswered] = useState<number | null>(null);
    useEffect(() => {
        let current = true;
        researchActions.setLoading(bookId, true);
        researchApi
            .getCards(bookId)
            .then(
                (list) => {
                    if (!current) return;
                    researchActions.cardsRead(bookId, list);
                },
                (error: unknown) => {
                    if (!current) return;
                    console.error('Failed to load research cards:', errorText(error));
                    toast.error(t('common.loadFailed'), { description: errorText(error) });
                },
            )
            .finally(() => {
                if (!current) return;
                setAnswered(refreshTrigger);
                researchActions.setLoading(bookId, false);
            });
        return () => {
            current = false;
        };
        // A language change alone reads nothing again.
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [bookId, refreshTrigger]);
    return answered !== refreshTrigger;
}
