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
        if (previous.current === state.status) return;
        previous.current = state.status;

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
        }
        // Runs on changes of the status only; the other values are read as they stand then.
    }, [state.status]);

    // Failures are reported one by one: a failed retry right after a failed check warns again.
    useEffect(() => {
        const error = state.error;
        if (!error) return;
        if (error.source === 'check') {
            toast.warning('Update check failed. Will retry.', { duration: 4000 });
        } else {
            // A failed download must not leave its spinner behind.
            toast.dismiss(DOWNLOAD_TOAST_ID);
            toast.error('Update failed', { description: error.message });
        }
    }, [state.error]);

    // The download notification follows the progress under the same id once the progress is known.
    useEffect(() => {
        if (state.status !== 'downloading' || state.downloadProgress === null) return;
        if (state.downloadProgress === progressAtStart.current) return;
        progressAtStart.current = null;
        toast.loading(`Downloading update... ${state.downloadProgress}%`, { id: DOWNLOAD_TOAST_ID });
    }, [state.status, state.downloadProgress]);

    return null;
}
