// The board's grid of tiles. Put away whole, the grid stays under the open card as under the spinner
// and the empty state: the board keeps it the same element in each of its forms, so coming back to
// the cards shows it again instead of laying out every tile anew.
import { memo, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';

import type { ResearchCard } from '../../lib/records';
import { inFilter } from './researchCards';
import type { ResearchFilter } from './researchStore';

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

export interface ResearchGridProps {
    cards: ResearchCard[];
    filter: ResearchFilter;
    /** Put away: a card is open, or the spinner or the empty state shows. */
    away: boolean;
    onOpen: (card: ResearchCard) => void;
}

export function ResearchGrid({ cards, filter, away, onOpen }: ResearchGridProps) {
    const { t } = useTranslation();
    // The filter the tiles follow: while the grid is put away it stays as it was.
    const [tileFilter, setTileFilter] = useState(filter);
    if (!away && tileFilter !== filter) setTileFilter(filter);
    const queryLabel = t('research.queryLabel');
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
                    onOpen={onOpen}
                />
            )),
        [cards, tileFilter, queryLabel, onOpen],
    );
    // The holder takes the put-away state, so the grid itself keeps its style and its layout.
    return (
        <div className="research-grid-holder" hidden={away} aria-hidden={away || undefined}>
            <ul className="research-grid" aria-label={t('research.boardTitle')}>
                {tiles}
            </ul>
        </div>
    );
}
