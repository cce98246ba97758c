// How a screen learns that something it shows was changed elsewhere: whoever changed it names the
// kind of thing with `notifyChange`, and every mounted screen that shows that kind reads it again
// through `useChanges`. This is the only way screens tell each other of changes: no counters in the
// shared store, no window events, no callbacks threaded through the frame.
//
// A screen that is not mounted hears nothing, and needs nothing: it reads what it shows when it
// mounts. A screen that stores something and also shows it names itself as the origin of its own
// notices, so that its own save does not make it read back (and overwrite) what is being typed.
import { useEffect, useState } from 'react';

/** What changed in the active book. */
export type ChangeKind =
    /** The manuscript's nodes: chapters, scenes, folders, their titles and order. */
    | 'nodes'
    /** The cast: characters added, renamed, deleted or their profiles changed. */
    | 'characters'
    /** Settings and lore entries. */
    | 'lore'
    /** Timeline events and who knows of them. */
    | 'timeline'
    /** Research cards. */
    | 'research'
    /** The assistant's conversation gained messages from elsewhere. */
    | 'chat';

type Listener = (kind: ChangeKind, origin: unknown) => void;

const listeners = new Set<Listener>();

/**
 * Something of `kind` changed: every screen showing it reads it again, except the one named as
 * `origin` (a screen passes the same object to `useChanges`).
 */
export function notifyChange(kind: ChangeKind, origin?: object): void {
    for (const listener of [...listeners]) listener(kind, origin);
}

/** Hears every change outside React (the tests' record of what a screen announced); returns the stop. */
export function subscribeChanges(listener: (kind: ChangeKind) => void): () => void {
    const each: Listener = (kind) => listener(kind);
    listeners.add(each);
    return () => {
        listeners.delete(each);
    };
}

/** Each kind, as after a change that may have touched everything (an import of a whole book). */
export function notifyEverythingChanged(): void {
    for (const kind of ['nodes', 'characters', 'lore', 'timeline', 'research', 'chat'] as const) notifyChange(kind);
}

/**
 * A value that moves on whenever one of `kinds` changed elsewhere while the screen is mounted (0
 * until then): put it among an effect's dependencies to read again. Changes whose origin is `self`
 * are not counted.
 */
export function useChanges(kinds: ChangeKind | readonly ChangeKind[], self?: object): number {
    const [seen, setSeen] = useState(0);
    const key = typeof kinds === 'string' ? kinds : kinds.join(' ');
    useEffect(() => {
        const wanted = new Set(key.split(' '));
        const listener: Listener = (kind, origin) => {
            if (wanted.has(kind) && (origin === undefined || origin !== self)) setSeen((n) => n + 1);
        };
        listeners.add(listener);
        return () => {
            listeners.delete(listener);
        };
    }, [key, self]);
    return seen;
}
