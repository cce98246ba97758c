// The cloud backup's settings: the record in local storage and the password, which lives only in the
// desktop's secret store. An older record that still holds the password is read once, the password
// moved into the secret store and the record written again without it.
import { errorText, shell } from '../../../lib/bridge';

export const CLOUD_CONFIG_KEY = 'cloud_backup_config';
export const CLOUD_PASSWORD_SECRET = 'cloud_backup_password';
// The scheduler hears of a saved switch or password here, and arms again.
const configListeners = new Set<() => void>();

/** Calls `listener` after every save of the cloud backup's settings; returns the stop. */
export function onCloudConfigSaved(listener: () => void): () => void {
    configListeners.add(listener);
    return () => {
        configListeners.delete(listener);
    };
}

export interface CloudBackupConfig {
    enabled: boolean;
    /** Milliseconds since the epoch of the last automatic backup; 0 when there was none. */
    lastCurrentBackup: number;
}

// Writes of the password go one after another, and reads wait for them: the store runs each call on a
// thread of its own, so two keystrokes' writes could otherwise land in either order.
let secretWrites: Promise<unknown> = Promise.resolve();

function queueSecretWrite(password: string): Promise<void> {
    const write = secretWrites.then(() => shell.secretSet(CLOUD_PASSWORD_SECRET, password));
    secretWrites = write.catch(() => undefined);
    return write;
}

/** The record alone, synchronously; null when absent or not valid JSON (logged with the prefix). */
export function readCloudRecord(logPrefix: string): (CloudBackupConfig & { password?: unknown }) | null {
    const raw = localStorage.getItem(CLOUD_CONFIG_KEY);
    if (raw === null) return null;
    try {
        const parsed = JSON.parse(raw) as Record<string, unknown> | null;
        if (!parsed || typeof parsed !== 'object') throw new Error('not an object');
        return {
            ...parsed,
            enabled: parsed.enabled === true,
            lastCurrentBackup: typeof parsed.lastCurrentBackup === 'number' ? parsed.lastCurrentBackup : 0,
        };
    } catch {
        console.error(logPrefix);
        return null;
    }
}

export function writeCloudRecord(config: CloudBackupConfig): void {
    const record: CloudBackupConfig = { enabled: config.enabled, lastCurrentBackup: config.lastCurrentBackup };
    localStorage.setItem(CLOUD_CONFIG_KEY, JSON.stringify(record));
}

/** The record and the password; the password is null when none is stored or the store cannot be read. */
export async function readCloudBackup(
    logPrefix: string,
): Promise<{ config: CloudBackupConfig | null; password: string | null }> {
    const record = readCloudRecord(logPrefix);
    if (record && 'password' in record) {
        const moved = record.password;
        // Out of local storage first, whatever the secret store does next.
        writeCloudRecord(record);
        if (typeof moved === 'string' && moved) {
            try {
                await queueSecretWrite(moved);
            } catch (error) {
                console.error('Failed to move the cloud-backup password into the secret store:', errorText(error));
            }
            return { config: record, password: moved };
        }
    }
    try {
        await secretWrites;
        return { config: record, password: await shell.secretGet(CLOUD_PASSWORD_SECRET) };
    } catch (error) {
        console.error('Failed to read the cloud-backup password:', errorText(error));
        return { config: record, password: null };
    }
}

/**
 * Stores the switch and the password, then tells the scheduler to arm again. Rejects when the
 * secret store refuses the password (the record is written either way).
 */
export async function saveCloudBackup(enabled: boolean, password: string): Promise<void> {
    const stored = readCloudRecord('Failed to parse cloud config');
    writeCloudRecord({ enabled, lastCurrentBackup: stored?.lastCurrentBackup ?? 0 });
    try {
        await queueSecretWrite(password);
    } finally {
        for (const listener of [...configListeners]) listener();
    }
}
