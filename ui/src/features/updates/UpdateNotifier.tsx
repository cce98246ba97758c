// Shows the updater's state as notifications; draws nothing of its own.
import { useEffect, useEffectEvent, useRef } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { useUpdaterContext, type UpdaterStatus } from './UpdaterProvider';

export const DOWNLOAD_TOAST_ID = 'update-download';

export function UpdateNotifier() {
    const { t } = useTranslation();
    const { state, installUpdate, dismissUpdate } = useUpdaterContext();
    const previous = useRef<UpdaterStatus>(state.status);
    const progressAtStart = useRef<number | null>(null);

    // Runs on changes of the status only; the other values are read as they stand then.
    const announceStatus = useEffectEvent(() => {
        if (previous.current === state.status) return;
        previous.current = state.status;

        switch (state.status) {
            case 'downloading':
                progressAtStart.current = state.downloadProgress;
                toast.loading(t('updates.downloading'), { id: DOWNLOAD_TOAST_ID });
                break;
            case 'available': {
                const update = state.availableUpdate;
                if (!update) return;
                toast.info(t('updates.available', { version: update.version }), {
                    description: update.body || t('updates.readyToInstall'),
                    duration: 15000,
                    action: { label: t('updates.install'), onClick: () => void installUpdate() },
                    onDismiss: dismissUpdate,
                });
                break;
            }
            case 'ready':
                toast.dismiss(DOWNLOAD_TOAST_ID);
                toast.success(t('updates.installed'), {
                    duration: Infinity,
                    action: {
                        label: t('updates.restart'),
                        onClick: () => {
                            void import('../../lib/restart').then((m) => m.restartApp());
                        },
                    },
                });
                break;
        }
    });
    useEffect(() => announceStatus(), [state.status]);

    // Failures are reported one by one: a failed retry right after a failed check warns again.
    const announceError = useEffectEvent((error: typeof state.error) => {
        if (!error) return;
        if (error.source === 'check') {
            toast.warning(t('updates.checkFailed'), { duration: 4000 });
        } else {
            // A failed download must not leave its spinner behind.
            toast.dismiss(DOWNLOAD_TOAST_ID);
            toast.error(t('updates.failed'), { description: error.message });
        }
    });
    useEffect(() => announceError(state.error), [state.error]);

    // The download notification follows the progress under the same id once the progress is known.
    const showProgress = useEffectEvent((status: UpdaterStatus, progress: number | null) => {
        if (status !== 'downloading' || progress === null) return;
        if (progress === progressAtStart.current) return;
        progressAtStart.current = null;
        toast.loading(t('updates.downloadingPercent', { percent: progress }), { id: DOWNLOAD_TOAST_ID });
    });
    useEffect(() => showProgress(state.status, state.downloadProgress), [state.status, state.downloadProgress]);

    return null;
}
