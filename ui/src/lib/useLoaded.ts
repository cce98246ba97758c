// A list a screen reads from the backend for one scope (a book): read again whenever the scope or its
// revision changes. The former answer of the same scope stays on screen while it is read again, so a
// list does not flash empty after every save; "loading" only while nothing has been read for the scope
// yet. An answer that a newer read has superseded is dropped, and what was shown is kept when a read
// fails.
import { useCallback, useEffect, useEffectEvent, useState, type Dispatch, type SetStateAction } from 'react';

export interface Loaded<T> {
    value: T;
    /** Nothing has been read for this scope yet. */
    loading: boolean;
    /** The answer for the current revision has not come yet (the former one is shown meanwhile). */
    refreshing: boolean;
    /** For changes the screen makes itself without reading again. */
    setValue: Dispatch<SetStateAction<T>>;
}

export interface LoadKey {
    /** Null reads nothing. */
    scope: string | null;
    /** Moves on whenever the scope's data must be read again. */
    revision: string | number;
}

interface Shown<T> {
    scope: string | null;
    revision: string | null;
    value: T;
}

/** `read` and `onFailure` are those of the latest render. */
export function useLoaded<T>(
    { scope, revision }: LoadKey,
    read: () => Promise<T>,
    initial: T,
    onFailure: (error: unknown) => void,
): Loaded<T> {
    const [shown, setShown] = useState<Shown<T>>({ scope: null, revision: null, value: initial });
    const readNow = useEffectEvent(read);
    const failed = useEffectEvent((error: unknown, scope: string, at: string) => {
        onFailure(error);
        // A scope whose first read failed shows nothing rather than another scope's answer.
        setShown((s) => ({ scope, revision: at, value: s.scope === scope ? s.value : initial }));
    });
    const at = String(revision);

    useEffect(() => {
        if (scope === null) return;
        let live = true;
        readNow().then(
            (answer) => {
                if (live) setShown({ scope, revision: at, value: answer });
            },
            (error: unknown) => {
                if (live) failed(error, scope, at);
            },
        );
        return () => {
            live = false;
        };
    }, [scope, at]);

    const setValue = useCallback<Dispatch<SetStateAction<T>>>(
        (next) =>
            setShown((s) => ({ ...s, value: typeof next === 'function' ? (next as (former: T) => T)(s.value) : next })),
        [],
    );

    const ofScope = scope !== null && shown.scope === scope;
    return {
        value: ofScope ? shown.value : initial,
        loading: scope !== null && !ofScope,
        refreshing: scope !== null && (!ofScope || shown.revision !== at),
        setValue,
    };
}
