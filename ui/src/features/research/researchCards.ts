// The small pure pieces of the research board: the statuses as shown, what a research run appends to
// a card, and which of a card's source addresses may be opened.
import type { ResearchCard, ResearchSource, ResearchStatus } from '../../lib/records';
import type { ResearchFilter } from './researchStore';

export const STATUSES: readonly ResearchStatus[] = ['draft', 'canon', 'archived'];

export const RESULTS_HEADING = '--- Research Results ---';

/**
 * The card's text after a run: the stored text, the heading between blank lines, then the first
 * source's summary, or the "no results" text when the run found no source.
 */
export function researchRunContent(stored: string, sources: ResearchSource[], noResults: string): string {
    const found = sources.length > 0 ? (sources[0]?.summary ?? '') : noResults;
    return `${stored}\n\n${RESULTS_HEADING}\n\n${found}`;
}

/** The card's source addresses; a list that cannot be read counts as none. */
export function sourceAddresses(card: ResearchCard): string[] {
    try {
        const parsed: unknown = JSON.parse(card.source_urls);
        return Array.isArray(parsed) ? parsed.filter((url): url is string => typeof url === 'string') : [];
    } catch {
        return [];
    }
}

/** Only web addresses leave the program, and only to the desktop's browser. */
export function isWebAddress(address: string): boolean {
    try {
        const { protocol } = new URL(address);
        return protocol === 'http:' || protocol === 'https:';
    } catch {
        return false;
    }
}

/** Whether the filter shows the card: every card for "all", else those of that status. */
export function inFilter(card: ResearchCard, filter: ResearchFilter): boolean {
    return filter === 'all' || card.status === filter;
}

export function shownCards(cards: ResearchCard[], filter: ResearchFilter): ResearchCard[] {
    return filter === 'all' ? cards : cards.filter((card) => inFilter(card, filter));
}

export function statusCounts(cards: ResearchCard[]): Record<ResearchStatus, number> {
    const counts = { draft: 0, canon: 0, archived: 0 };
    for (const card of cards) counts[card.status] += 1;
    return counts;
}
