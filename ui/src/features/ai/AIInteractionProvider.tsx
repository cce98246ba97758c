// The AI-readiness context: whether a provider is set up, and the last finished AI exchange (which
// the content report may include).
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';

import { api } from '../../lib/commandClient';

export interface AIInteraction {
    timestamp: Date;
    /** "editor" for a continuation or rewrite, "character" for a character chat reply. */
    source: string;
    prompt: string;
    response: string;
}

interface AIInteractionContextValue {
    lastInteraction: AIInteraction | null;
    setLastInteraction: (interaction: AIInteraction) => void;
    clearLastInteraction: () => void;
    checkAIReadiness: () => Promise<boolean>;
}

const AIInteractionContext = createContext<AIInteractionContextValue | null>(null);

/** True when a provider with a model is configured; a failed read counts as not ready. */
export async function checkAIReadiness(): Promise<boolean> {
    try {
        const config = await api.getLLMProvider();
        return Boolean(config && config.model);
    } catch (error) {
        console.error('Failed to check AI readiness:', error);
        return false;
    }
}

export function AIInteractionProvider({ children }: { children: ReactNode }) {
    const [lastInteraction, setLast] = useState<AIInteraction | null>(null);
    const setLastInteraction = useCallback((interaction: AIInteraction) => setLast(interaction), []);
    const clearLastInteraction = useCallback(() => setLast(null), []);
    const value = useMemo(
        () => ({ lastInteraction, setLastInteraction, clearLastInteraction, checkAIReadiness }),
        [lastInteraction, setLastInteraction, clearLastInteraction],
    );
    return <AIInteractionContext.Provider value={value}>{children}</AIInteractionContext.Provider>;
}

export function useAIInteraction(): AIInteractionContextValue {
    const context = useContext(AIInteractionContext);
    if (!context) throw new Error('useAIInteraction must be used within an AIInteractionProvider');
    return context;
}

/** For callers that may live outside the provider (the content report): none there. */
export function useOptionalAIInteraction(): AIInteractionContextValue | null {
    return useContext(AIInteractionContext);
}
