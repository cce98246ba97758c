// The encrypted backup of the whole library to the cloud, by hand and once a day, and the recovery of
// the library from such an archive, after which the program restarts so that set-up swaps it in.
import { DatabaseBackup, ShieldCheck, UploadCloud } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { api, cloudApi } from '../../../lib/commandClient';
import { BusyButton } from '../BusyButton';
import { Switch } from '../Switch';
import { readCloudBackup, saveCloudBackup } from './cloudBackup';

export const BACKUP_ARCHIVE_EXTENSION = 'enc';
export const PASSWORD_SAVE_FAILED_TOAST = 'cloud-password-save-failed';

export function CloudBackupSettings({ className }: { className?: string }) {
    const { t } = useTranslation();
    const b = (key: string) => `settings.backup_settings.${key}`;
    const [enabled, setEnabled] = useState(false);
    const [password, setPassword] = useState('');
    const [uploading, setUploading] = useState(false);
    const [restoring, setRestoring] = useState(false);
    const [lastManual, setLastManual] = useState<string | null>(null);
    // Typing before the stored values arrive must not be overwritten by them.
    const touched = useRef(false);

    useEffect(() => {
        let cancelled = false;
        void readCloudBackup('Failed to parse cloud config').then(({ config, password: stored }) => {
            if (cancelled || touched.current) return;
            setEnabled(Boolean(config?.enabled));
            setPassword(stored ?? '');
        });
        return () => {
            cancelled = true;
        };
    }, []);

    const save = (on: boolean, pw: string) => {
        touched.current = true;
        saveCloudBackup(on, pw).catch((e: unknown) => {
            console.error('Failed to store the cloud-backup password:', errorText(e));
            toast.error(t(b('toasts.passwordSaveFailed')), { id: PASSWORD_SAVE_FAILED_TOAST, description: errorText(e) });
        });
    };

    const onPassword = (value: string) => {
        touched.current = true;
        setPassword(value);
        if (enabled) save(true, value);
    };

    const onSwitch = (on: boolean) => {
        setEnabled(on);
        save(on, password);
    };

    const backupNow = async () => {
        setUploading(true);
        try {
            await cloudApi.backup(password);
            setLastManual(new Date().toLocaleString());
            toast.success(t(b('toasts.uploaded')));
        } catch (e) {
            console.error('Backup failed:', errorText(e));
            toast.error(t(b('toasts.failed')), { description: errorText(e) });
        } finally {
            setUploading(false);
        }
    };

    const restore = async () => {
        if (!window.confirm(t(b('toasts.restoreWarning')))) return;
        setRestoring(true);
        try {
            const path = await api.openFileDialog(t(b('archiveFilter')), [BACKUP_ARCHIVE_EXTENSION]);
            if (!path) return;
            await cloudApi.restore(path, password);
            toast.success(t(b('toasts.restoreSuccess')));
        } catch (e) {
            console.error('Restore failed:', errorText(e));
            toast.error(t(b('toasts.restoreFailed')), { description: errorText(e) });
            return;
        } finally {
            setRestoring(false);
        }
        // The restored library is swapped in as the program starts: restart now, not at some later time.
        try {
            const { restartApp } = await import('../../../lib/restart');
            await restartApp();
        } catch (e) {
            console.error('Failed to restart:', errorText(e));
            toast.error(t(b('toasts.restartFailed')), { description: errorText(e) });
        }
    };

    const blank = password.trim() === '';

    return (
        <div className={`settings-block cloud-backup ${className ?? ''}`}>
            <h4>{t(b('encryptedCloud'))}</h4>
            <p className="settings-description">{t(b('encryptedCloudDescFull'))}</p>
            <div className="settings-notice">
                <ShieldCheck size={16} aria-hidden />
                <div>
                    <strong>{t(b('zeroKnowledge'))}</strong>
                    <p>{t(b('zeroKnowledgeDesc'))}</p>
                </div>
            </div>
            <label className="field">
                <span className="field-label">{t(b('encryptionPassword'))}</span>
                <input
                    type="password"
                    autoComplete="new-password"
                    value={password}
                    placeholder={t(b('passwordPlaceholder'))}
                    onChange={(e) => onPassword(e.target.value)}
                />
            </label>
            <div className="settings-row">
                <span className="settings-description">
                    {lastManual ? t(b('lastManual'), { date: lastManual }) : t(b('noBackups'))}
                </span>
                <BusyButton
                    busy={uploading}
                    busyText={t(b('uploading'))}
                    icon={UploadCloud}
                    disabled={blank}
                    onClick={() => void backupNow()}
                >
                    {t(b('backupNow'))}
                </BusyButton>
            </div>
            <div className="settings-row">
                <div>
                    <div className="settings-row-title" id="cloud-auto-label">
                        {t(b('bgAuto'))}
                    </div>
                    <div className="settings-description">{t(b('bgAutoDesc'))}</div>
                </div>
                <Switch checked={enabled} labelledBy="cloud-auto-label" onChange={onSwitch} />
            </div>
            <div className="settings-block">
                <h4>{t(b('restoreTitle'))}</h4>
                <div className="settings-row">
                    <div className="settings-description">{t(b('restoreDesc'))}</div>
                    <BusyButton
                        busy={restoring}
                        busyText={t(b('restoring'))}
                        icon={DatabaseBackup}
                        className="btn btn-variant-danger"
                        disabled={blank}
                        onClick={() => void restore()}
                    >
                        {t(b('restoreBtn'))}
                    </BusyButton>
                </div>
            </div>
        </div>
    );
}
