// The "backup" category: JSON backups of every book into a folder, by hand and every 30 minutes, the
// restore of one book from such a file, and below them the cloud account and the cloud backup.
import { Clock, FolderOpen, HardDriveDownload, Upload } from 'lucide-react';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import { BusyButton } from '../BusyButton';
import { Switch } from '../Switch';
import { CloudAccountSection } from './CloudAccountSection';
import { CloudBackupSettings } from './CloudBackupSettings';
import {
    backupAllBooks,
    DEFAULT_BACKUP_CONFIG,
    folderOf,
    readBackupConfig,
    relativeTime,
    saveBackupConfig,
    type BackupConfig,
} from './localBackup';

export function LocalBackupSettings() {
    const { t } = useTranslation();
    const b = (key: string) => `settings.backup_settings.${key}`;
    const [config, setConfig] = useState<BackupConfig>(() => readBackupConfig() ?? DEFAULT_BACKUP_CONFIG);
    const [backingUp, setBackingUp] = useState(false);
    const [restoring, setRestoring] = useState(false);
    // The relative time of the last backup is measured when the pane is drawn anew.
    const [drawnAt, setDrawnAt] = useState(() => Date.now());

    const save = (change: Partial<BackupConfig>) => {
        // The latest stored record: the automatic backup may have noted a run since the pane opened.
        const next = { ...(readBackupConfig() ?? config), ...change };
        saveBackupConfig(next);
        setConfig(next);
        setDrawnAt(Date.now());
    };

    const browse = async () => {
        try {
            const path = await api.saveFileDialog('backups');
            if (!path) return;
            save({ location: folderOf(path) });
            toast.success(t(b('toasts.locationUpdated')));
        } catch (e) {
            console.error('Failed to select backup location:', errorText(e));
            toast.error(t(b('toasts.selectFail')), { description: errorText(e) });
        }
    };

    const backupNow = async () => {
        setBackingUp(true);
        try {
            const count = await backupAllBooks(config.location, 'date');
            save({ lastBackup: new Date().toISOString() });
            toast.success(t(b('toasts.success')), { description: t(b('toasts.backedUpCount'), { count }) });
        } catch (e) {
            console.error('Backup failed:', errorText(e));
            toast.error(t(b('toasts.failed')), { description: errorText(e) });
        } finally {
            setBackingUp(false);
        }
    };

    const restoreProject = async () => {
        setRestoring(true);
        try {
            const path = await api.openFileDialog(t(b('projectRestoreTitle')), ['json']);
            if (!path) return;
            const text = await api.readFile(path);
            await api.importBookJson(text);
            toast.success(t(b('toasts.projectRestoreSuccess')));
        } catch (e) {
            console.error('Project restore failed:', errorText(e));
            toast.error(t(b('toasts.projectRestoreFailed')), { description: errorText(e) });
        } finally {
            setRestoring(false);
        }
    };

    const last = relativeTime(config.lastBackup, drawnAt);

    return (
        <section className="settings-pane backup-settings">
            <h3>{t(b('autoBackup'))}</h3>
            <p className="settings-description">{t(b('autoBackupDesc'))}</p>

            <div className="settings-row">
                <div>
                    <div className="settings-row-title" id="backup-enable-label">
                        {t(b('enableAuto'))}
                    </div>
                    <div className="settings-description">{t(b('enableAutoDesc'))}</div>
                </div>
                <Switch checked={config.enabled} labelledBy="backup-enable-label" onChange={(enabled) => save({ enabled })} />
            </div>

            <label className="field">
                <span className="field-label">{t(b('backupLocation'))}</span>
                <span className="settings-inline">
                    <input type="text" readOnly value={config.location || t(b('notSelected'))} />
                    <button type="button" className="btn btn-secondary" onClick={() => void browse()}>
                        <FolderOpen size={14} aria-hidden /> {t(b('browse'))}
                    </button>
                </span>
                <span className="settings-description">{t(b('backupLocationDesc'))}</span>
            </label>

            <div className="settings-row">
                <div className="settings-inline">
                    <Clock size={14} aria-hidden />
                    <span>{t(b('lastBackup'))}</span>
                    <strong data-testid="last-backup">
                        {last.count === undefined ? t(last.key) : t(last.key, { count: last.count })}
                    </strong>
                </div>
                <BusyButton
                    busy={backingUp}
                    busyText={t(b('backingUp'))}
                    icon={HardDriveDownload}
                    disabled={!config.location}
                    onClick={() => void backupNow()}
                >
                    {t(b('backupNow'))}
                </BusyButton>
            </div>

            {config.enabled && config.location && <div className="settings-notice is-ok">{t(b('autoEnabledMsg'))}</div>}
            {/* Without a folder nothing is written, by hand or automatically; the author is told so. */}
            {!config.location && (
                <div className="settings-notice is-warning" role="status">
                    {t(b('noFolderMsg'))}
                </div>
            )}

            <div className="settings-block">
                <h4>{t(b('projectRestoreTitle'))}</h4>
                <div className="settings-row">
                    <div className="settings-description">{t(b('projectRestoreDesc'))}</div>
                    <BusyButton
                        busy={restoring}
                        busyText={t(b('restoring'))}
                        icon={Upload}
                        className="btn btn-secondary"
                        onClick={() => void restoreProject()}
                    >
                        {t(b('projectRestoreBtn'))}
                    </BusyButton>
                </div>
            </div>

            <hr />
            <CloudAccountSection />
            <CloudBackupSettings />
        </section>
    );
}
