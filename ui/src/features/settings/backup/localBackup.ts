// The local JSON backups: the stored settings, the file names and the run that writes one JSON book
// document per book into the chosen folder. Shared by the backup pane and the automatic backup.
import { api } from '../../../lib/commandClient';

export const BACKUP_CONFIG_KEY = 'backup_config';
export const BACKUP_FREQUENCY_MINUTES = 30;

export interface BackupConfig {
    enabled: boolean;
    /** Always 30: written so and set so again whenever the record is read. */
    frequency: number;
    /** The folder, without a trailing "/"; empty until one is chosen. */
    location: string;
    /** ISO 8601 UTC time of the last successful backup. */
    lastBackup: string | null;
}

export const DEFAULT_BACKUP_CONFIG: BackupConfig = {
    enabled: true,
    frequency: BACKUP_FREQUENCY_MINUTES,
    location: '',
    lastBackup: null,
};

/** The stored record, or null when there is none or it is not valid JSON. */
export function readBackupConfig(storage: Storage = localStorage): BackupConfig | null {
    const raw = storage.getItem(BACKUP_CONFIG_KEY);
    if (raw === null) return null;
    try {
        const parsed = JSON.parse(raw) as Partial<BackupConfig> | null;
        if (!parsed || typeof parsed !== 'object') return null;
        return {
            enabled: typeof parsed.enabled === 'boolean' ? parsed.enabled : DEFAULT_BACKUP_CONFIG.enabled,
            frequency: BACKUP_FREQUENCY_MINUTES,
            location: typeof parsed.location === 'string' ? parsed.location : '',
            lastBackup: typeof parsed.lastBackup === 'string' ? parsed.lastBackup : null,
        };
    } catch {
        return null;
    }
}

const savedListeners = new Set<() => void>();

/** Stores the record (frequency 30) and tells the automatic backup to read it again. */
export function saveBackupConfig(config: BackupConfig): void {
    writeBackupRecord(config);
    savedListeners.forEach((listener) => listener());
}

/** Stores the record without re-arming anything (the automatic backup's own note of its run). */
export function writeBackupRecord(config: BackupConfig): void {
    localStorage.setItem(BACKUP_CONFIG_KEY, JSON.stringify({ ...config, frequency: BACKUP_FREQUENCY_MINUTES }));
}

export function onBackupConfigSaved(listener: () => void): () => void {
    savedListeners.add(listener);
    return () => savedListeners.delete(listener);
}

/** The chosen file's folder: the path up to, not including, its last separator. */
export function folderOf(path: string): string {
    const at = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
    return at < 0 ? path : path.slice(0, at);
}

export type StampMode = 'date' | 'full';

/** 2024-05-01T10-30-00-000Z, or only the date before the "T". */
export function backupStamp(now: Date, mode: StampMode): string {
    const full = now.toISOString().replace(/[:.]/g, '-');
    return mode === 'date' ? (full.split('T')[0] as string) : full;
}

/**
 * The book's file: its title with every character but the ASCII letters and digits replaced by "_",
 * the first 8 characters of its id (so two titles that differ only elsewhere never share a file),
 * and the stamp.
 */
export function backupFileName(book: { id: string; title: string }, stamp: string): string {
    const title = book.title.replace(/[^A-Za-z0-9]/gu, '_');
    return `${title}_${book.id.slice(0, 8)}_${stamp}.json`;
}

/**
 * Writes every book, one after the other, into the folder; answers how many. The first failure ends
 * the run and the files already written stay.
 */
export async function backupAllBooks(folder: string, mode: StampMode, now: () => Date = () => new Date()): Promise<number> {
    const books = await api.getBooks();
    for (const book of books) {
        const document = await api.exportBookJson(book.id);
        await api.writeFile(`${folder}/${backupFileName(book, backupStamp(now(), mode))}`, document);
    }
    return books.length;
}

export type RelativeTime = { key: string; count?: number };

/** The label of the last backup, measured when the pane is drawn. */
export function relativeTime(lastBackup: string | null, now: number): RelativeTime {
    const at = lastBackup ? Date.parse(lastBackup) : NaN;
    if (Number.isNaN(at)) return { key: 'settings.backup_settings.never' };
    const minutes = Math.floor((now - at) / 60000);
    if (minutes < 1) return { key: 'settings.backup_settings.justNow' };
    if (minutes < 60) return { key: 'settings.backup_settings.minutesAgo', count: minutes };
    const hours = Math.floor(minutes / 60);
    if (hours < 24) return { key: 'settings.backup_settings.hoursAgo', count: hours };
    return { key: 'settings.backup_settings.daysAgo', count: Math.floor(hours / 24) };
}
