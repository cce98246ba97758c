// The program's self-update: a check at start and every hour (one retry 30 s after a failure),
// then download and install through the shell.
//
//   idle -> checking -> available | up-to-date (-> idle after 3 s) | error
//   available -> downloading (install) | idle (dismissed)
//   downloading -> ready | error
//
// Timed checks are skipped while a download runs or an installed update waits for the restart,
// so a check cannot pull the state away from either.
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';

import { errorText, shell, type UpdateInfo } from '../../lib/bridge';

export type UpdaterStatus = 'idle' | 'checking' | 'available' | 'up-to-date' | 'downloading' | 'ready' | 'error';

export interface UpdaterState {
    status: UpdaterStatus;
    availableUpdate: { version: string; body: string } | null;
    /** A whole percentage, or null while the package's length is unknown. */
    downloadProgress: number | null;
    /** The last failure; `seq` rises with each, so two failures in a row are two reports. */
    error: UpdaterError | null;
}

export interface UpdaterError {
    source: 'check' | 'install';
    message: string;
    seq: number;
}

export const CHECK_INTERVAL_MS = 3600 * 1000;
export const RETRY_DELAY_MS = 30 * 1000;
export const UP_TO_DATE_RESET_MS = 3000;

interface UpdaterContextValue {
    state: UpdaterState;
    checkForUpdates: () => Promise<void>;
    installUpdate: () => Promise<void>;
    dismissUpdate: () => void;
}

const UpdaterContext = createContext<UpdaterContextValue | null>(null);

let failureSeq = 0;
function failure(source: UpdaterError['source'], error: unknown): UpdaterError {
    return { source, message: errorText(error), seq: ++failureSeq };
}

const INITIAL: UpdaterState = { status: 'idle', availableUpdate: null, downloadProgress: null, error: null };

export function UpdaterProvider({ children }: { children: ReactNode }) {
    const [state, setStateRaw] = useState<UpdaterState>(INITIAL);
    const stateRef = useRef(state);
    const foundUpdate = useRef<UpdateInfo | null>(null);
    const retryCount = useRef(0);
    const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

    const setState = useCallback((change: Partial<UpdaterState>) => {
        stateRef.current = { ...stateRef.current, ...change };
        setStateRaw(stateRef.current);
    }, []);

    const later = useCallback((ms: number, fn: () => void) => {
        const id = setTimeout(() => {
            timers.current.delete(id);
            fn();
        }, ms);
        timers.current.add(id);
    }, []);

    const checkRef = useRef<() => Promise<void>>(async () => {});

    const scheduledCheck = useCallback(() => {
        const { status } = stateRef.current;
        if (status === 'downloading' || status === 'ready') return;
        void checkRef.current();
    }, []);

    const checkForUpdates = useCallback(async () => {
        setState({ status: 'checking', downloadProgress: null });
        try {
            const update = await shell.checkForUpdate();
            retryCount.current = 0;
            if (update) {
                foundUpdate.current = update;
                setState({ status: 'available', availableUpdate: { version: update.version, body: update.body ?? '' } });
            } else {
                setState({ status: 'up-to-date' });
                later(UP_TO_DATE_RESET_MS, () => {
                    if (stateRef.current.status === 'up-to-date') setState({ status: 'idle' });
                });
            }
        } catch (error) {
            console.error('Failed to check for updates:', error);
            setState({ status: 'error', error: failure('check', error) });
            if (retryCount.current === 0) {
                retryCount.current = 1;
                later(RETRY_DELAY_MS, scheduledCheck);
            } else {
                retryCount.current = 0;
            }
        }
    }, [later, scheduledCheck, setState]);
    useEffect(() => {
        checkRef.current = checkForUpdates;
    }, [checkForUpdates]);

    const installUpdate = useCallback(async () => {
        if (!foundUpdate.current) return;
        setState({ status: 'downloading', downloadProgress: 0 });
        let contentLength = 0;
        let received = 0;
        try {
            await shell.downloadAndInstall((progress) => {
                switch (progress.event) {
                    case 'Started':
                        contentLength = progress.data.contentLength ?? 0;
                        break;
                    case 'Progress':
                        received += progress.data.chunkLength;
                        setState({
                            downloadProgress: contentLength > 0 ? Math.round((received / contentLength) * 100) : null,
                        });
                        break;
                    case 'Finished':
                        setState({ status: 'ready', downloadProgress: 100 });
                        break;
                }
            });
            // The shell resolves after installing even if its last progress event went missing.
            if (stateRef.current.status === 'downloading') setState({ status: 'ready', downloadProgress: 100 });
        } catch (error) {
            console.error('Failed to install update:', error);
            setState({ status: 'error', error: failure('install', error) });
        }
    }, [setState]);

    const dismissUpdate = useCallback(() => setState({ status: 'idle' }), [setState]);

    useEffect(() => {
        const pending = timers.current;
        void checkRef.current();
        const hourly = setInterval(scheduledCheck, CHECK_INTERVAL_MS);
        return () => {
            clearInterval(hourly);
            pending.forEach(clearTimeout);
            pending.clear();
        };
    }, [scheduledCheck]);

    const value = useMemo(
        () => ({ state, checkForUpdates, installUpdate, dismissUpdate }),
        [state, checkForUpdates, installUpdate, dismissUpdate],
    );
    return <UpdaterContext.Provider value={value}>{children}</UpdaterContext.Provider>;
}

export function useUpdaterContext(): UpdaterContextValue {
    const context = useContext(UpdaterContext);
    if (!context) throw new Error('useUpdaterContext must be used within UpdaterProvider');
    return context;
}
