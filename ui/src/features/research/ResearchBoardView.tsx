// The research board: the book's cards in a grid, filtered by status, and one card open for editing.
// The board reads and changes the list in the research store, which the side panel shows too.
import { Loader2, Save, Search, Trash2 } from 'lucide-react';
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { ConfirmDialog } from '../../components/ConfirmDialog';
import { EmptyState } from '../../components/EmptyState';
import { errorText, shell } from '../../lib/bridge';
import { researchApi } from '../../lib/commandClient';
import { useChanges } from '../../lib/changes';
import type { Book, ResearchCard, ResearchStatus } from '../../lib/records';
import { inFilter, isWebAddress, researchRunContent, shownCards, sourceAddresses, STATUSES } from './researchCards';
import { researchActions, useResearch } from './researchStore';

export interface ResearchBoardViewProps {
    activeBook: Book | null;
}

const capitalised = (text: string) => text.charAt(0).toUpperCase() + text.slice(1);

// A thousand tiles: each takes its one text from the board rather than subscribing to the language.
// A tile the filter leaves out stays in the grid, hidden, so that a filter change shows and hides
// tiles instead of building them all again. The engine skips a hidden tile's content, so it takes no
// focus; aria-hidden keeps screen readers from reading a box kept laid out.
const CardTile = memo(function CardTile({
    card,
    hidden,
    queryLabel,
    onOpen,
}: {
    card: ResearchCard;
    hidden: boolean;
    queryLabel: string;
    onOpen: (card: ResearchCard) => void;
}) {
    return (
        <li className="research-tile-item" hidden={hidden} aria-hidden={hidden || undefined}>
            <button type="button" className={`research-tile status-${card.status}`} onClick={() => onOpen(card)}>
                <span className="research-tile-head">
                    <span className="research-tile-title">{card.title}</span>
                    <span className={`research-badge status-${card.status}`}>{card.status}</span>
                </span>
                <span className="research-tile-content">{card.content}</span>
                <span className="research-tile-query">
                    {queryLabel}
                    {card.query}
                </span>
            </button>
        </li>
    );
});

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
    const refreshTrigger = useChanges('research');
    // Which load has answered: the board shows a spinner until the latest one has.
    const [answered, setAnswered] = useState<number | null>(null);
    // The open card as last loaded or stored; the two boxes hold what is typed.
    const [open, setOpen] = useState<ResearchCard | null>(null);
    const [titleBox, setTitleBox] = useState('');
    const [contentBox, setContentBox] = useState('');
    const [saving, setSaving] = useState(false);
    // The card a research run is writing into; one run at a time on the whole board.
    const [runningId, setRunningId] = useState<string | null>(null);
    const [confirmDelete, setConfirmDelete] = useState(false);
    // For a run that ends later: which card is open then.
    const openId = useRef<string | null>(null);
    useEffect(() => {
        openId.current = open?.id ?? null;
    });
    const loading = answered !== refreshTrigger;

    const openCard = useCallback((card: ResearchCard | null) => {
        setOpen(card);
        setTitleBox(card?.title ?? '');
        setContentBox(card?.content ?? '');
    }, []);

    /** A stored change of one card: its list entry, and the open card while it is that card. */
    const stored = (id: string, change: Partial<ResearchCard>) => {
        researchActions.changeCards((list) => list.map((card) => (card.id === id ? { ...card, ...change } : card)));
        setOpen((card) => (card?.id === id ? { ...card, ...change } : card));
    };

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

    // A card chosen in the side panel opens here, once it is in the list.
    const [seen, setSeen] = useState({ selectedCardId, cards });
    if (seen.selectedCardId !== selectedCardId || seen.cards !== cards) {
        setSeen({ selectedCardId, cards });
        const chosen = selectedCardId && selectedCardId !== open?.id && cards.find((card) => card.id === selectedCardId);
        if (chosen) openCard(chosen);
    }

    const shown = useMemo(() => shownCards(cards, filterStatus), [cards, filterStatus]);
    // The filter the tiles follow. While a card is open, or the spinner or the empty state shows, the
    // grid is put away as it was, so that coming back to the cards shows it again instead of laying
    // out every tile anew.
    const [tileFilter, setTileFilter] = useState(filterStatus);
    const gridAway = open !== null || loading || shown.length === 0;
    if (!gridAway && tileFilter !== filterStatus) setTileFilter(filterStatus);
    const queryLabel = t('research.queryLabel');
    const openFromGrid = useCallback(
        (card: ResearchCard) => {
            openCard(card);
            selectCard(card);
        },
        [openCard],
    );
    // The same tiles while the list and what they show stay the same: a filter change behind the empty
    // state, or back to the tiles as they were, compares none of them.
    const tiles = useMemo(
        () =>
            cards.map((card) => (
                <CardTile
                    key={card.id}
                    card={card}
                    hidden={!inFilter(card, tileFilter)}
                    queryLabel={queryLabel}
                    onOpen={openFromGrid}
                />
            )),
        [cards, tileFilter, queryLabel, openFromGrid],
    );

    const changeStatus = async (status: ResearchStatus) => {
        if (!open) return;
        const id = open.id;
        try {
            await researchApi.updateStatus(id, status);
            stored(id, { status });
        } catch (error) {
            console.error('Failed to update research card status:', errorText(error));
            toast.error(t('research.statusFailed'), { description: errorText(error) });
        }
    };

    const save = async () => {
        if (!open) return;
        const id = open.id;
        const [title, content] = [titleBox, contentBox];
        setSaving(true);
        try {
            await researchApi.updateCard(id, title, content);
            stored(id, { title, content });
            toast.success(t('research.cardSaved'));
        } catch (error) {
            console.error('Failed to save research card:', errorText(error));
            toast.error(t('research.saveFailed'), { description: errorText(error) });
        } finally {
            setSaving(false);
        }
    };

    const remove = async () => {
        if (!open) return;
        const id = open.id;
        try {
            await researchApi.deleteCard(id);
        } catch (error) {
            console.error('Failed to delete research card:', errorText(error));
            toast.error(t('research.deleteFailed'), { description: errorText(error) });
            setConfirmDelete(true);
            return;
        }
        researchActions.changeCards((list) => list.filter((card) => card.id !== id));
        if (openId.current === id) openCard(null);
    };

    // The run writes into the card open when it began, whatever is open when it ends. Edits typed in
    // the two boxes are stored first, so the results are added to what the author sees.
    const runResearch = async () => {
        if (!open || runningId) return;
        const card = open;
        const book = activeBook.id;
        setRunningId(card.id);
        try {
            let base = card;
            if (titleBox !== card.title || contentBox !== card.content) {
                await researchApi.updateCard(card.id, titleBox, contentBox);
                base = { ...card, title: titleBox, content: contentBox };
                stored(card.id, { title: base.title, content: base.content });
            }
            const sources = await researchApi.runTask(card.query, book);
            const content = researchRunContent(base.content, sources, t('research.noResults'));
            if (openId.current === card.id) setContentBox(content);
            await researchApi.updateCard(card.id, base.title, content);
            stored(card.id, { content });
            toast.success(t('research.completedAndSaved'));
        } catch (error) {
            console.error('Failed to complete research task:', errorText(error));
            toast.error(t('research.taskFailed'), { description: errorText(error) });
        } finally {
            setRunningId(null);
        }
    };

    // Put away whole, the grid stays under the open card as under the spinner and the empty state. The
    // key keeps it the same element in both forms of the board, whose own element keeps its style too:
    // a change of the board's display would build every tile's box again. The holder takes the
    // put-away state, so the grid itself keeps its style and its layout.
    const grid = (
        <div key="grid" className="research-grid-holder" hidden={gridAway} aria-hidden={gridAway || undefined}>
            <ul className="research-grid" aria-label={t('research.boardTitle')}>
                {tiles}
            </ul>
        </div>
    );

    if (open) {
        const researching = runningId === open.id;
        return (
            <div className="research-board">
                <div className="research-detail">
                    <button type="button" className="btn btn-ghost research-back" onClick={() => openCard(null)}>
                        {t('research.backToAll')}
                    </button>
                    <input
                        type="text"
                        className="research-title-box"
                        aria-label={t('research.titlePlaceholder')}
                        placeholder={t('research.titlePlaceholder')}
                        value={titleBox}
                        onChange={(e) => setTitleBox(e.target.value)}
                    />
                    <p className="research-query">
                        <span className="field-label">{t('research.queryLabel')}</span>
                        {open.query}
                    </p>
                    <SourceLinks card={open} />
                    <label className="field research-content-field">
                        <span className="field-label">{t('research.contentLabel')}</span>
                        <textarea
                            className="research-content-box"
                            placeholder={t('research.contentPlaceholder')}
                            value={contentBox}
                            // The run replaces this text when it ends; typing meanwhile would be lost.
                            readOnly={researching}
                            aria-busy={researching}
                            onChange={(e) => setContentBox(e.target.value)}
                        />
                    </label>
                    <div className="research-footer">
                        <span className="field-label">{t('research.statusLabel')}</span>
                        <div className="research-status-buttons" role="group" aria-label={t('research.statusLabel')}>
                            {STATUSES.map((status) => (
                                <button
                                    key={status}
                                    type="button"
                                    className={`research-status status-${status} ${
                                        open.status === status ? 'is-current' : ''
                                    }`}
                                    aria-pressed={open.status === status}
                                    onClick={() => void changeStatus(status)}
                                >
                                    {t(`research.${status}`)}
                                </button>
                            ))}
                        </div>
                        <span className="spacer" />
                        <button
                            type="button"
                            className="btn btn-ghost research-delete"
                            onClick={() => setConfirmDelete(true)}
                        >
                            <Trash2 size={16} aria-hidden />
                            {t('common.delete')}
                        </button>
                        <button
                            type="button"
                            className="btn btn-secondary"
                            disabled={runningId !== null}
                            onClick={() => void runResearch()}
                        >
                            <Search size={16} aria-hidden className={researching ? 'research-spin' : undefined} />
                            {t('research.startResearch')}
                        </button>
                        <button type="button" className="btn btn-primary" disabled={saving} onClick={() => void save()}>
                            {saving ? (
                                <Loader2 size={16} className="research-spin" aria-hidden />
                            ) : (
                                <Save size={16} aria-hidden />
                            )}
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
                {grid}
            </div>
        );
    }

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
