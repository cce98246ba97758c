// The automatic local backup: every 30 minutes while it is enabled and a folder is chosen. Re-armed
// whenever the backup pane saves its settings and whenever another window changes them. A failed run
// says so once, with the reason, until a run succeeds again.
import { useEffect } from 'react';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { i18n } from '../../../lib/translations/i18n';
import {
    BACKUP_CONFIG_KEY,
    BACKUP_FREQUENCY_MINUTES,
    backupAllBooks,
    onBackupConfigSaved,
    readBackupConfig,
    writeBackupRecord,
    type BackupConfig,
} from './localBackup';

export const AUTO_BACKUP_INTERVAL_MS = BACKUP_FREQUENCY_MINUTES * 60_000;
export const AUTO_BACKUP_FAILED_TOAST = 'auto-backup-failed';

/** Starts the timer; answers the function that stops it. */
export function startAutoBackup(): () => void {
    let settings: BackupConfig | null = null;
    let interval: ReturnType<typeof setInterval> | null = null;
    let failing = false;

    const run = async () => {
        if (!settings?.enabled || !settings.location) return;
        try {
            const count = await backupAllBooks(settings.location, 'full');
            const lastBackup = new Date().toISOString();
            settings = { ...settings, lastBackup };
            // Only the time of the run changes: the pane may have changed the rest meanwhile.
            writeBackupRecord({ ...(readBackupConfig() ?? settings), lastBackup });
            failing = false;
            toast.success(i18n.t('settings.backup_settings.toasts.autoCompleted'), {
                description: i18n.t('settings.backup_settings.toasts.backedUpCount', { count }),
                duration: 3000,
            });
        } catch (error) {
            console.error('Auto-backup failed:', errorText(error));
            if (failing) return;
            failing = true;
            toast.error(i18n.t('settings.backup_settings.toasts.autoFailed'), {
                id: AUTO_BACKUP_FAILED_TOAST,
                description: errorText(error),
                duration: 5000,
            });
        }
    };

    const arm = () => {
        if (interval) clearInterval(interval);
        interval = null;
        failing = false;
        settings = readBackupConfig();
        if (!settings?.enabled || !settings.location) return;
        interval = setInterval(() => void run(), AUTO_BACKUP_INTERVAL_MS);
    };

    const onStorage = (event: StorageEvent) => {
        if (event.key === BACKUP_CONFIG_KEY || event.key === null) arm();
    };
    arm();
    const stopListening = onBackupConfigSaved(arm);
    window.addEventListener('storage', onStorage);
    return () => {
        if (interval) clearInterval(interval);
        stopListening();
        window.removeEventListener('storage', onStorage);
    };
}

export function useAutoBackup(): void {
    useEffect(() => startAutoBackup(), []);
}
