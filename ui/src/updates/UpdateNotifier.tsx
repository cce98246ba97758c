// Shows the updater's state as notifications; draws nothing of its own.
import { useEffect, useRef } from 'react';
import { toast } from 'sonner';

import { useUpdaterContext, type UpdaterStatus } from './UpdaterProvider';

export const DOWNLOAD_TOAST_ID = 'update-download';

export function UpdateNotifier() {
    const { state, installUpdate, dismissUpdate } = useUpdaterContext();
    const previous = useRef<UpdaterStatus>(state.status);
    const progressAtStart = useRef<number | null>(null);

    useEffect(() => {
        const from = previous.current;
        previous.current = state.status;
        if (from === state.status) return;

        switch (state.status) {
            case 'downloading':
                progressAtStart.current = state.downloadProgress;
                toast.loading('Downloading update...', { id: DOWNLOAD_TOAST_ID });
                break;
            case 'available': {
                const update = state.availableUpdate;
                if (!update) return;
                toast.info(`Update v${update.version} available`, {
                    description: update.body || 'A new version is ready to install.',
                    duration: 15000,
                    action: { label: 'Install', onClick: () => void installUpdate() },
                    onDismiss: dismissUpdate,
                });
                break;
            }
            case 'ready':
                toast.dismiss(DOWNLOAD_TOAST_ID);
                toast.success('Update installed. Restart to apply.', {
                    duration: Infinity,
                    action: {
                        label: 'Restart',
                        onClick: () => {
                            void import('../lib/restart').then((m) => m.restartApp());
                        },
                    },
                });
                break;
            case 'error':
                if (from === 'checking') {
                    toast.warning('Update check failed. Will retry.', { duration: 4000 });
                } else if (from === 'downloading') {
                    // A failed download must not leave its spinner behind.
                    toast.dismiss(DOWNLOAD_TOAST_ID);
                    toast.error('Update failed', { description: state.error ?? undefined });
                }
                break;
        }
        // Runs on changes of the status only; the other values are read as they stand then.
    }, [state.status]);

    // The download notification follows the progress under the same id once the progress is known.
    useEffect(() => {
        if (state.status !== 'downloading' || state.downloadProgress === null) return;
        if (state.downloadProgress === progressAtStart.current) return;
        progressAtStart.current = null;
        toast.loading(`Downloading update... ${state.downloadProgress}%`, { id: DOWNLOAD_TOAST_ID });
    }, [state.status, state.downloadProgress]);

    return null;
}
