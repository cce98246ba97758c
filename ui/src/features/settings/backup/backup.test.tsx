import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { i18n } from '../../../lib/translations/i18n';
import { bridgeReady, installFakeBridge, type FakeBridge } from '../../../test/fakeBridge';
import { CloudBackupSettings } from './CloudBackupSettings';
import { CLOUD_CONFIG_KEY, CLOUD_PASSWORD_SECRET } from './cloudBackup';
import { LocalBackupSettings } from './LocalBackupSettings';
import { backupAllBooks, backupFileName, backupStamp, BACKUP_CONFIG_KEY, readBackupConfig, relativeTime } from './localBackup';
import { AUTO_BACKUP_INTERVAL_MS, startAutoBackup } from './useAutoBackup';
import { CLOUD_BACKUP_INTERVAL_MS, startCloudBackupScheduler } from './useCloudBackupScheduler';

const MAY_1 = new Date('2024-05-01T10:30:00.000Z');

describe('local backup files', () => {
    it('names each file by title, id and stamp', () => {
        const book = { id: 'abcdef12-3456', title: 'Mon Livre: Été' };
        expect(backupFileName(book, backupStamp(MAY_1, 'date'))).toBe('Mon_Livre___t__abcdef12_2024-05-01.json');
        expect(backupFileName(book, backupStamp(MAY_1, 'full'))).toBe(
            'Mon_Livre___t__abcdef12_2024-05-01T10-30-00-000Z.json',
        );
        // Titles that differ only outside ASCII no longer share a file.
        expect(backupFileName({ id: '11111111-x', title: 'Été' }, '2024-05-01')).not.toBe(
            backupFileName({ id: '22222222-x', title: 'Ète' }, '2024-05-01'),
        );
        expect(backupFileName({ id: 'id', title: '📖' }, 's')).toBe('__id_s.json');
    });

    it('shows the last backup as a relative time with the plural filled', () => {
        const now = MAY_1.getTime();
        const label = (ms: number | null) => {
            const r = relativeTime(ms === null ? null : new Date(now - ms).toISOString(), now);
            return r.count === undefined ? i18n.t(r.key) : i18n.t(r.key, { count: r.count });
        };
        expect(label(null)).toBe('Never');
        expect(label(30_000)).toBe('Just now');
        expect(label(90_000)).toBe('1 minute ago');
        expect(label(5 * 60_000)).toBe('5 minutes ago');
        expect(label(3 * 3600_000)).toBe('3 hours ago');
        expect(label(25 * 3600_000)).toBe('1 day ago');
        expect(label(50 * 3600_000)).toBe('2 days ago');
    });

    it('reads any stored frequency as 30 and ignores a record that is not JSON', () => {
        localStorage.setItem(BACKUP_CONFIG_KEY, '{"enabled":true,"frequency":60,"location":"/b","lastBackup":null}');
        expect(readBackupConfig()).toEqual({ enabled: true, frequency: 30, location: '/b', lastBackup: null });
        localStorage.setItem(BACKUP_CONFIG_KEY, '{oops');
        expect(readBackupConfig()).toBeNull();
    });

    it('writes one document per book and stops at the first failure, keeping what was written', async () => {
        const bridge = installFakeBridge({
            get_books: () => [
                { id: 'aaaaaaaa-1', title: 'One' },
                { id: 'bbbbbbbb-2', title: 'Two' },
                { id: 'cccccccc-3', title: 'Three' },
            ],
            export_book_json: ({ bookId }) => `{"id":"${String(bookId)}"}`,
            write_file: ({ path }) => {
                if (String(path).includes('Two')) throw 'Failed to write file: Permission denied';
                return null;
            },
        });
        await expect(backupAllBooks('/backups', 'date', () => MAY_1)).rejects.toBe(
            'Failed to write file: Permission denied',
        );
        expect(bridge.callsOf('write_file').map((c) => c.path)).toEqual([
            '/backups/One_aaaaaaaa_2024-05-01.json',
            '/backups/Two_bbbbbbbb_2024-05-01.json',
        ]);
    });
});

function spyToasts() {
    return {
        success: vi.spyOn(toast, 'success').mockImplementation(() => 0),
        error: vi.spyOn(toast, 'error').mockImplementation(() => 0),
    };
}

describe('automatic local backup', () => {
    let bridge: FakeBridge;
    beforeEach(async () => {
        await bridgeReady();
        vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] });
        vi.setSystemTime(MAY_1);
        vi.spyOn(console, 'error').mockImplementation(() => {});
        bridge = installFakeBridge({
            get_books: () => [{ id: 'aaaaaaaa-1', title: 'One' }],
            export_book_json: () => '{}',
            write_file: () => null,
        });
    });
    afterEach(() => vi.useRealTimers());

    it('writes nothing while no folder is chosen, switched on or not, and the pane says so', async () => {
        const noFolder = 'No backup folder is chosen, so nothing is backed up. Choose one with Browse to start the backups.';
        const stop = startAutoBackup();
        localStorage.setItem(BACKUP_CONFIG_KEY, JSON.stringify({ enabled: true, frequency: 30, location: '', lastBackup: null }));
        window.dispatchEvent(new StorageEvent('storage', { key: BACKUP_CONFIG_KEY }));
        await vi.advanceTimersByTimeAsync(2 * AUTO_BACKUP_INTERVAL_MS);
        expect(bridge.callsOf('write_file')).toHaveLength(0);

        bridge.on('save_file_dialog', () => '/home/me/backups/backups');
        bridge.on('get_cloud_status', () => ({ connected: false }));
        bridge.on('plugin:secret|get', () => null);
        render(<LocalBackupSettings />);
        expect(screen.getByText(noFolder)).toHaveAttribute('role', 'status');
        expect(screen.getAllByRole('button', { name: /Backup Now/ })[0]).toBeDisabled();
        fireEvent.click(screen.getByRole('button', { name: /Browse/ }));
        await act(() => vi.advanceTimersByTimeAsync(0));
        expect(screen.queryByText(noFolder)).toBeNull();
        stop();
        localStorage.removeItem(BACKUP_CONFIG_KEY);
    });

    it('runs every 30 minutes once armed, stops when switched off, and reports a failing run once', async () => {
        const toasts = spyToasts();
        const stop = startAutoBackup();
        await vi.advanceTimersByTimeAsync(AUTO_BACKUP_INTERVAL_MS);
        expect(bridge.callsOf('write_file')).toHaveLength(0);

        render(<LocalBackupSettings />);
        bridge.on('save_file_dialog', () => '/home/me/backups/backups');
        bridge.on('get_cloud_status', () => ({ connected: false }));
        bridge.on('plugin:secret|get', () => null);
        fireEvent.click(screen.getByRole('button', { name: /Browse/ }));
        await act(() => vi.advanceTimersByTimeAsync(0));
        expect(JSON.parse(localStorage.getItem(BACKUP_CONFIG_KEY)!)).toMatchObject({ location: '/home/me/backups', frequency: 30 });

        await act(() => vi.advanceTimersByTimeAsync(AUTO_BACKUP_INTERVAL_MS - 1));
        expect(bridge.callsOf('write_file')).toHaveLength(0);
        await act(() => vi.advanceTimersByTimeAsync(1));
        expect(bridge.callsOf('write_file').map((c) => c.path)).toEqual([
            '/home/me/backups/One_aaaaaaaa_2024-05-01T11-30-00-000Z.json',
        ]);
        expect(readBackupConfig()?.lastBackup).toBe('2024-05-01T11:30:00.000Z');
        expect(toasts.success).toHaveBeenCalledWith('Auto-backup completed', expect.objectContaining({ description: 'Backed up 1 book(s)' }));

        bridge.on('write_file', () => {
            throw 'Failed to write file: No such file or directory';
        });
        await act(() => vi.advanceTimersByTimeAsync(3 * AUTO_BACKUP_INTERVAL_MS));
        expect(bridge.callsOf('write_file')).toHaveLength(4);
        expect(toasts.error).toHaveBeenCalledTimes(1);
        expect(toasts.error).toHaveBeenCalledWith(
            'Auto-backup failed',
            expect.objectContaining({ description: 'Failed to write file: No such file or directory' }),
        );

        fireEvent.click(screen.getByRole('switch', { name: 'Enable Auto-Backup' }));
        await act(() => vi.advanceTimersByTimeAsync(2 * AUTO_BACKUP_INTERVAL_MS));
        expect(bridge.callsOf('write_file')).toHaveLength(4);
        stop();
    });
});

describe('cloud backup', () => {
    let bridge: FakeBridge;
    let secret: string | null;
    const backups = () => bridge.callsOf('cloud_backup').map((c) => c.password);

    beforeEach(async () => {
        await bridgeReady();
        vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout', 'Date'] });
        vi.setSystemTime(MAY_1);
        vi.spyOn(console, 'error').mockImplementation(() => {});
        spyToasts();
        secret = null;
        bridge = installFakeBridge({
            'plugin:secret|get': ({ key }) => (key === CLOUD_PASSWORD_SECRET ? secret : null),
            'plugin:secret|set': ({ value }) => {
                secret = String(value);
                return null;
            },
            cloud_backup: () => ({ success: true, message: 'Consolidated backup uploaded successfully' }),
        });
    });
    afterEach(() => vi.useRealTimers());

    it('runs one backup with the whole password 5 s after the last of ten quick keystrokes', async () => {
        localStorage.setItem(CLOUD_CONFIG_KEY, JSON.stringify({ enabled: true, lastCurrentBackup: 0 }));
        const stop = startCloudBackupScheduler();
        render(<CloudBackupSettings />);
        await act(() => vi.advanceTimersByTimeAsync(0));
        const field = screen.getByPlaceholderText('Enter a strong password');
        let typed = '';
        for (const ch of 'abcdefghij') {
            typed += ch;
            fireEvent.change(field, { target: { value: typed } });
            await act(() => vi.advanceTimersByTimeAsync(1000));
        }
        expect(backups()).toEqual([]);
        await act(() => vi.advanceTimersByTimeAsync(4000));
        expect(backups()).toEqual(['abcdefghij']);
        await act(() => vi.advanceTimersByTimeAsync(60_000));
        expect(backups()).toEqual(['abcdefghij']);
        expect(localStorage.getItem(CLOUD_CONFIG_KEY)).not.toContain('abcdefghij');
        expect(JSON.parse(localStorage.getItem(CLOUD_CONFIG_KEY)!).lastCurrentBackup).toBe(Date.now() - 60_000);
        stop();
    });

    it('waits a whole day after a run 2 hours ago, and backs up once at unload', async () => {
        secret = 'pw';
        localStorage.setItem(CLOUD_CONFIG_KEY, JSON.stringify({ enabled: true, lastCurrentBackup: Date.now() - 2 * 3600_000 }));
        const stop = startCloudBackupScheduler();
        await vi.advanceTimersByTimeAsync(CLOUD_BACKUP_INTERVAL_MS - 1);
        expect(backups()).toEqual([]);
        await vi.advanceTimersByTimeAsync(1);
        expect(backups()).toEqual(['pw']);
        window.dispatchEvent(new Event('pagehide'));
        await vi.advanceTimersByTimeAsync(0);
        expect(backups()).toEqual(['pw', 'pw']);
        stop();
    });

    it('moves the password of an older record into the secret store and out of local storage', async () => {
        localStorage.setItem(CLOUD_CONFIG_KEY, JSON.stringify({ enabled: true, lastCurrentBackup: 5, password: 'old secret' }));
        const log = vi.spyOn(console, 'log');
        render(<CloudBackupSettings />);
        await act(() => vi.advanceTimersByTimeAsync(0));
        expect(screen.getByPlaceholderText('Enter a strong password')).toHaveValue('old secret');
        expect(secret).toBe('old secret');
        expect(JSON.parse(localStorage.getItem(CLOUD_CONFIG_KEY)!)).toEqual({ enabled: true, lastCurrentBackup: 5 });
        const logged = [log, vi.mocked(console.error)].flatMap((spy) => spy.mock.calls.flat().map(String));
        expect(logged.join(' ')).not.toContain('old secret');
    });

    it('restores an archive after confirmation and restarts the program at once', async () => {
        vi.useRealTimers();
        secret = 'pw';
        bridge.on('open_file_dialog', () => '/home/me/velmora_vault.enc');
        bridge.on('restore_backup', () => ({ success: true, message: 'ok' }));
        bridge.on('plugin:process|restart', () => null);
        const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
        render(<CloudBackupSettings />);
        await waitFor(() => expect(screen.getByRole('button', { name: /Restore Database File/ })).toBeEnabled());
        fireEvent.click(screen.getByRole('button', { name: /Restore Database File/ }));
        await waitFor(() => expect(bridge.callsOf('plugin:process|restart')).toHaveLength(1));
        expect(confirm).toHaveBeenCalledWith(expect.stringContaining('OVERWRITE'));
        expect(bridge.callsOf('open_file_dialog')[0]).toEqual({ label: 'Velmora backup archives', extensions: ['enc'] });
        expect(bridge.callsOf('restore_backup')).toEqual([{ backupPath: '/home/me/velmora_vault.enc', password: 'pw' }]);

        // A wrong password: the reason shows and nothing restarts.
        bridge.on('restore_backup', () => {
            throw 'Decryption failed: invalid tag';
        });
        fireEvent.click(screen.getByRole('button', { name: /Restore Database File/ }));
        await waitFor(() =>
            expect(toast.error).toHaveBeenCalledWith('Restore failed', { description: 'Decryption failed: invalid tag' }),
        );
        expect(bridge.callsOf('plugin:process|restart')).toHaveLength(1);
    });
});
