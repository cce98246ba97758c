// The story-bible screens' autosave as a hook, and the status it shows. How to use it:
//
//   const autosave = useAutosave<Values>({ itemId, save, onSaved, onFailed });
//   // after reading the item:      autosave.markStored(item.id, valuesAsStored)
//   // on every edit of the item:   autosave.edit(nextValues)   (the whole value set, as typed)
//   // to save at once:             autosave.saveNow(nextValues)
//   <AutosaveIndicator autosave={autosave} />   // "Saving..." / "Saved" / the failure with Retry
//
// `itemId` is the item on screen (a character, an entry, an event, the book). When it changes, what
// waits for the former item is saved to that item at once; so it is when the screen unmounts, at the
// page-wide flush (another view or book, a snapshot restore) and when the page closes. `save` gets the
// item, the values and those stored before, and rejects with the backend's message on failure; the
// edits then stay unsaved, the failure shows with Retry, and the next edit or flush tries again.
import { Check, RotateCcw } from 'lucide-react';
import { useEffect, useLayoutEffect, useMemo, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { registerPendingSave } from '../../lib/pendingSaves';
import { Autosaver, type AutosaveDeps, type AutosaveStatus } from './autosave';
import './autosave.css';

export interface UseAutosaveOptions<V> {
    itemId: string | null;
    save: AutosaveDeps<V>['save'];
    onSaved?: AutosaveDeps<V>['onSaved'];
    onFailed?: AutosaveDeps<V>['onFailed'];
    equals?: AutosaveDeps<V>['equals'];
    delayMs?: number;
}

export interface Autosave<V> {
    status: AutosaveStatus;
    /** The backend's message of the shown item's failed save. */
    error: string | null;
    markStored(itemId: string, values: V): void;
    edit(values: V): void;
    saveNow(values?: V): Promise<void>;
    retry(): Promise<void>;
    flush(): Promise<void>;
    storedFor(itemId: string): V | undefined;
    /** Values typed for the item whose save failed, to show again when the author comes back. */
    unsavedFor(itemId: string): V | undefined;
    discard(itemIds: ReadonlySet<string>): void;
}

export function useAutosave<V>(options: UseAutosaveOptions<V>): Autosave<V> {
    const [state, setState] = useState<{ status: AutosaveStatus; error: string | null }>({ status: 'idle', error: null });
    const [saver] = useState(
        () => new Autosaver<V>({ save: () => Promise.resolve(), onStatus: (status, error) => setState({ status, error }) }),
    );
    // The newest callbacks of the screen, before any effect or event of this render can save.
    useLayoutEffect(() => {
        saver.update({ ...options, onStatus: (status, error) => setState({ status, error }) });
    });

    // Before the screen's own effects read the new item, what waits for the former one goes out.
    const itemId = options.itemId;
    useLayoutEffect(() => saver.select(itemId), [saver, itemId]);

    useEffect(() => {
        const unregister = registerPendingSave({
            flush: () => saver.flush(),
            discard: (ids) => saver.discard(ids),
            hold: () => saver.hold(),
        });
        const onPageHide = () => void saver.flush();
        window.addEventListener('pagehide', onPageHide);
        return () => {
            window.removeEventListener('pagehide', onPageHide);
            unregister();
            void saver.flush();
            saver.dispose();
        };
    }, [saver]);

    return useMemo(
        () => ({
            status: state.status,
            error: state.error,
            markStored: (itemId, values) => saver.markStored(itemId, values),
            edit: (values) => saver.edit(values),
            saveNow: (values) => saver.saveNow(values),
            retry: () => saver.flush(),
            flush: () => saver.flush(),
            unsavedFor: (itemId) => saver.unsavedFor(itemId),
            storedFor: (itemId) => saver.storedFor(itemId),
            discard: (ids) => saver.discard(ids),
        }),
        [saver, state],
    );
}

/** The save status of a story-bible screen: "Saving...", "Saved", or the failure with Retry. */
export function AutosaveIndicator({ autosave }: { autosave: Pick<Autosave<unknown>, 'status' | 'error' | 'retry'> }) {
    const { t } = useTranslation();
    if (autosave.status === 'error')
        return (
            <span className="autosave-status is-error" role="alert">
                <span>{t('common.saveFailed')}</span>
                {autosave.error && <span className="autosave-error">{autosave.error}</span>}
                <button type="button" className="btn btn-small" onClick={() => void autosave.retry()}>
                    <RotateCcw size={12} aria-hidden /> {t('common.retry')}
                </button>
            </span>
        );
    if (autosave.status === 'pending' || autosave.status === 'saving')
        return (
            <span className="autosave-status is-saving" role="status">
                {t('common.saving')}
            </span>
        );
    if (autosave.status === 'saved')
        return (
            <span className="autosave-status is-saved" role="status">
                <Check size={12} aria-hidden /> {t('common.saved')}
            </span>
        );
    return null;
}
