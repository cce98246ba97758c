// The research view's one store: the active book's cards, whether they are being read, the card
// chosen and the status filter. The board reads and changes the cards here and the side panel shows
// the same list, so their counts and rows can never disagree.
import { create } from 'zustand';

import type { ResearchCard, ResearchStatus } from '../../lib/records';

export type ResearchFilter = 'all' | ResearchStatus;

export interface ResearchState {
    /** The book the cards belong to; another book's board starts with none. */
    bookId: string | null;
    cards: ResearchCard[];
    /** False until the book's cards were read once. */
    loaded: boolean;
    loading: boolean;
    selectedCardId: string | null;
    filter: ResearchFilter;
}

export function initialResearch(): ResearchState {
    return { bookId: null, cards: [], loaded: false, loading: false, selectedCardId: null, filter: 'all' };
}

export const useResearch = create<ResearchState>()(() => initialResearch());

const set = useResearch.setState;
const get = useResearch.getState;

export const researchActions = {
    /** The board of a book opens: nothing of another book's cards or choice stays; the filter does. */
    showBook(bookId: string): void {
        if (get().bookId !== bookId)
            set({ bookId, cards: [], loaded: false, loading: false, selectedCardId: null });
    },
    /** The book's cards as read; an answer for a book no longer shown is dropped. */
    cardsRead(bookId: string, cards: ResearchCard[]): void {
        if (get().bookId === bookId) set({ cards, loaded: true });
    },
    setLoading(bookId: string, loading: boolean): void {
        if (get().bookId === bookId) set({ loading });
    },
    /** A stored change of the list (an edit, a deletion), kept in its order. */
    changeCards(change: (cards: ResearchCard[]) => ResearchCard[]): void {
        set({ cards: change(get().cards) });
    },
    selectCard(cardId: string | null): void {
        set({ selectedCardId: cardId });
    },
    filter(filter: ResearchFilter): void {
        set({ filter });
    },
};
