// The assistant's suggested text reaches the open chapter editor through this one typed slot: the
// chapter editor takes the slot while it is mounted, and a suggestion card hands its text to it.
export interface SuggestedText {
    content?: string;
    /** The passage the suggestion replaces, when it names one. */
    original?: string;
}

/** True when the editor took the text. */
type Receiver = (text: SuggestedText) => boolean;

let receiver: Receiver | null = null;

/** The chapter editor receives suggestions until the returned function is called. */
export function receiveSuggestions(take: Receiver): () => void {
    receiver = take;
    return () => {
        if (receiver === take) receiver = null;
    };
}

/** Hands the text to the open chapter editor; false when none is open or it could not take it. */
export function applySuggestedText(text: SuggestedText): boolean {
    return receiver?.(text) ?? false;
}
