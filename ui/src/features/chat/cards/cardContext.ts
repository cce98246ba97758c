// What the panel hands every card: the book, the lists names are looked up in, the applied state and
// the frame's callbacks.
import { useState } from 'react';

import type { Book, Node } from '../../../lib/records';
import type { Suggestion } from '../suggestions';
import type { ContextLists } from '../useAssistantChat';

export interface PanelCallbacks {
    onResearchAdded: () => void;
    onChapterAdded: () => void;
    onCharacterAdded: () => void;
    onTimelineAdded: () => void;
    onLoreAdded: () => void;
    onBookUpdated: () => void;
}

export interface CardContext {
    book: Book;
    lists: ContextLists;
    activeCharacterNode: Node | null;
    callbacks: PanelCallbacks;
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
