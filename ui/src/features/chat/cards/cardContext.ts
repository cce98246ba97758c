// What the panel hands every card: the book, the lists names are looked up in and the applied state.
// What a card stores, it announces through lib/changes.ts.
import { useState } from 'react';

import type { Book, Node } from '../../../lib/records';
import type { Suggestion } from '../suggestions';
import type { ContextLists } from '../useAssistantChat';

export interface CardContext {
    book: Book;
    lists: ContextLists;
    activeCharacterNode: Node | null;
}

/** A card's running flag: a second press while its action runs does nothing. */
export function useRunning(): [boolean, (action: () => Promise<void>) => Promise<void>] {
    const [running, setRunning] = useState(false);
    const run = async (action: () => Promise<void>) => {
        if (running) return;
        setRunning(true);
        try {
            await action();
        } finally {
            setRunning(false);
        }
    };
    return [running, run];
}

/** The props of the cards that store a suggestion into the book. */
export interface StoringCardProps {
    suggestion: Suggestion;
    context: CardContext;
    applied: boolean;
    onApplied: () => void;
}
