// The automatic cloud backup. Armed while the switch is on and a password is stored:
//
//   arm: cancel the interval and a pending first run; read the record and the password;
//        last automatic run older than 24 h -> one run 5 s later; and a run every 24 h.
//   re-armed by the pane's "cloud-backup-config-changed" and by another window's change of the record;
//   the page's unload starts one backup with the password read at the last arming.
//
// Every arming counts: one still reading the password when a newer one starts gives up, so ten quick
// keystrokes leave one pending first run, with the whole password. A failed run says so once, with the
// reason, until a run succeeds again.
import { useEffect } from 'react';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { cloudApi } from '../../../lib/commandClient';
import { i18n } from '../../../lib/translations/i18n';
import { CLOUD_CONFIG_KEY, onCloudConfigSaved, readCloudBackup, readCloudRecord, writeCloudRecord } from './cloudBackup';

export const CLOUD_BACKUP_INTERVAL_MS = 86_400_000;
export const CLOUD_FIRST_RUN_DELAY_MS = 5000;
export const CLOUD_BACKUP_FAILED_TOAST = 'cloud-backup-failed';
const PARSE_FAILED = 'Failed to parse cloud backup config';

export function startCloudBackupScheduler(): () => void {
    let generation = 0;
    let interval: ReturnType<typeof setInterval> | null = null;
    let firstRun: ReturnType<typeof setTimeout> | null = null;
    let armedPassword: string | null = null;
    let failing = false;

    const disarm = () => {
        if (interval) clearInterval(interval);
        if (firstRun) clearTimeout(firstRun);
        interval = null;
        firstRun = null;
    };

    const run = async () => {
        const { config, password } = await readCloudBackup(PARSE_FAILED);
        if (!config?.enabled || !password) return;
        try {
            await cloudApi.backup(password);
            const fresh = readCloudRecord(PARSE_FAILED) ?? config;
            writeCloudRecord({ ...fresh, lastCurrentBackup: Date.now() });
            failing = false;
            toast.success(i18n.t('settings.backup_settings.toasts.cloudSynchronized'));
        } catch (error) {
            console.error('Cloud consolidated backup failed:', errorText(error));
            if (failing) return;
            failing = true;
            toast.error(i18n.t('settings.backup_settings.toasts.cloudAutoFailed'), {
                id: CLOUD_BACKUP_FAILED_TOAST,
                description: errorText(error),
            });
        }
    };

    const arm = async () => {
        const mine = ++generation;
        disarm();
        const { config, password } = await readCloudBackup(PARSE_FAILED);
        if (mine !== generation) return;
        armedPassword = password;
        failing = false;
        if (!config?.enabled || !password) return;
        if (Date.now() - (config.lastCurrentBackup || 0) > CLOUD_BACKUP_INTERVAL_MS)
            firstRun = setTimeout(() => {
                firstRun = null;
                void run();
            }, CLOUD_FIRST_RUN_DELAY_MS);
        interval = setInterval(() => void run(), CLOUD_BACKUP_INTERVAL_MS);
    };

    const onConfigChanged = () => void arm();
    const onStorage = (event: StorageEvent) => {
        if (event.key === CLOUD_CONFIG_KEY || event.key === null) void arm();
    };
    // The page may not wait for the secret store now: the password is the one read at the last arming.
    const onUnload = () => {
        const record = readCloudRecord(PARSE_FAILED);
        if (!record?.enabled || !armedPassword) return;
        cloudApi.backup(armedPassword).catch((error: unknown) => {
            console.error('Cloud consolidated backup failed:', errorText(error));
        });
    };

    void arm();
    const stopHearing = onCloudConfigSaved(onConfigChanged);
    window.addEventListener('storage', onStorage);
    window.addEventListener('pagehide', onUnload);
    return () => {
        generation += 1;
        disarm();
        stopHearing();
        window.removeEventListener('storage', onStorage);
        window.removeEventListener('pagehide', onUnload);
    };
}

export function useCloudBackupScheduler(): void {
    useEffect(() => startCloudBackupScheduler(), []);
}
