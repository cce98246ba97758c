// A list a screen reads from the backend: read again whenever its key changes, "loading" until the
// answer for the current key has come, and what was shown kept when a read fails.
import { useEffect, useEffectEvent, useState, type Dispatch, type SetStateAction } from 'react';

export interface Loaded<T> {
    value: T;
    loading: boolean;
    /** For changes the screen makes itself without reading again. */
    setValue: Dispatch<SetStateAction<T>>;
}

/** `key` null reads nothing. `read` and `onFailure` are those of the latest render. */
export function useLoaded<T>(
    key: string | null,
    read: () => Promise<T>,
    initial: T,
    onFailure: (error: unknown) => void,
): Loaded<T> {
    const [value, setValue] = useState<T>(initial);
    const [loadedKey, setLoadedKey] = useState<string | null>(null);
    const readNow = useEffectEvent(read);
    const failed = useEffectEvent(onFailure);

    useEffect(() => {
        if (key === null) return;
        let live = true;
        readNow().then(
            (answer) => {
                if (!live) return;
                setValue(answer);
                setLoadedKey(key);
            },
            (error: unknown) => {
                if (!live) return;
                failed(error);
                setLoadedKey(key);
            },
        );
        return () => {
            live = false;
        };
    }, [key]);

    return { value, loading: key !== null && loadedKey !== key, setValue };
}
