import { act, render } from '@testing-library/react';
import { useEffect } from 'react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { UPDATER_PROGRESS_EVENT, type UpdaterProgress } from '../../lib/bridge';
import { installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { DOWNLOAD_TOAST_ID, UpdateNotifier } from './UpdateNotifier';
import {
    CHECK_INTERVAL_MS,
    RETRY_DELAY_MS,
    UP_TO_DATE_RESET_MS,
    UpdaterProvider,
    useUpdaterContext,
    type UpdaterState,
} from './UpdaterProvider';

let latest: UpdaterState | null = null;
let install: () => Promise<void> = async () => {};

function Probe() {
    const context = useUpdaterContext();
    useEffect(() => {
        latest = context.state;
        install = context.installUpdate;
    });
    return null;
}

function renderUpdater() {
    render(
        <UpdaterProvider>
            <UpdateNotifier />
            <Probe />
        </UpdaterProvider>,
    );
}

// The notifications the notifier raised, in order, as "kind: text".
function raised(): string[] {
    const kinds = ['info', 'warning', 'loading', 'success', 'error'] as const;
    return kinds
        .flatMap((kind) =>
            vi.mocked(toast[kind]).mock.calls.map((call, i) => ({
                order: vi.mocked(toast[kind]).mock.invocationCallOrder[i] ?? 0,
                text: `${kind}: ${String(call[0])}${call[1]?.description ? ` (${String(call[1].description)})` : ''}`,
            })),
        )
        .sort((a, b) => a.order - b.order)
        .map((n) => n.text);
}

async function advance(ms: number) {
    await act(async () => {
        await vi.advanceTimersByTimeAsync(ms);
    });
}

describe('updater', () => {
    let bridge: FakeBridge;
    beforeEach(() => {
        vi.useFakeTimers({ shouldAdvanceTime: false });
        bridge = installFakeBridge();
        vi.spyOn(console, 'error').mockImplementation(() => {});
        for (const kind of ['info', 'warning', 'loading', 'success', 'error', 'dismiss'] as const) {
            vi.spyOn(toast, kind).mockImplementation(() => 0);
        }
    });
    afterEach(() => {
        vi.useRealTimers();
        latest = null;
    });

    it('passes through "up-to-date" to "idle" after 3 seconds without a notification', async () => {
        bridge.on('plugin:updater|check', () => null);
        renderUpdater();
        await advance(150);
        expect(latest?.status).toBe('up-to-date');
        await advance(UP_TO_DATE_RESET_MS);
        expect(latest?.status).toBe('idle');
        expect(raised()).toEqual([]);
    });

    it('retries a failed check once after 30 seconds, then waits for the hourly check', async () => {
        bridge.on('plugin:updater|check', () => {
            throw 'network unreachable';
        });
        renderUpdater();
        await advance(150);
        expect(latest?.status).toBe('error');
        expect(raised()).toEqual(['warning: Update check failed. Will retry.']);

        await advance(RETRY_DELAY_MS);
        expect(bridge.callsOf('plugin:updater|check')).toHaveLength(2);
        await advance(RETRY_DELAY_MS * 10);
        expect(bridge.callsOf('plugin:updater|check')).toHaveLength(2);
        expect(raised()).toEqual(['warning: Update check failed. Will retry.', 'warning: Update check failed. Will retry.']);

        // 330 s have passed; the hourly check comes at 3600 s.
        await advance(CHECK_INTERVAL_MS - 331_000);
        expect(bridge.callsOf('plugin:updater|check')).toHaveLength(2);
        await advance(1000);
        expect(bridge.callsOf('plugin:updater|check')).toHaveLength(3);
    });

    it.each([
        ['Bug fixes and a faster editor.', 'Bug fixes and a faster editor.'],
        [null, 'A new version is ready to install.'],
    ])('announces an update with notes %j', async (body, shown) => {
        bridge.on('plugin:updater|check', () => ({ version: '0.3.0', body }));
        renderUpdater();
        await advance(150);
        expect(latest?.status).toBe('available');
        expect(raised()).toEqual([`info: Update v0.3.0 available (${shown})`]);
    });

    async function installWith(events: UpdaterProgress[], fail?: string) {
        let finish: () => void = () => {};
        bridge.on('plugin:updater|check', () => ({ version: '0.3.0' }));
        bridge.on('plugin:updater|download_and_install', () => {
            for (const e of events) bridge.emit(UPDATER_PROGRESS_EVENT, e);
            return new Promise<null>((resolve, reject) => {
                finish = () => (fail ? reject(fail) : resolve(null));
            });
        });
        renderUpdater();
        await advance(150);
        await act(async () => {
            void install();
        });
        await advance(50);
        return async () => {
            await act(async () => finish());
            await advance(50);
        };
    }

    it('shows the percentage only while the length is known', async () => {
        const finish = await installWith([
            { event: 'Started', data: { contentLength: 200 } },
            { event: 'Progress', data: { chunkLength: 50 } },
        ]);
        expect(latest).toMatchObject({ status: 'downloading', downloadProgress: 25 });
        await finish();
        expect(latest).toMatchObject({ status: 'ready', downloadProgress: 100 });
        expect(raised().slice(1)).toEqual([
            'loading: Downloading update...',
            'loading: Downloading update... 25%',
            'success: Update installed. Restart to apply.',
        ]);
        expect(toast.dismiss).toHaveBeenCalledWith(DOWNLOAD_TOAST_ID);
    });

    it('shows no percentage for a package of unknown length', async () => {
        await installWith([
            { event: 'Started', data: {} },
            { event: 'Progress', data: { chunkLength: 4096 } },
        ]);
        expect(latest).toMatchObject({ status: 'downloading', downloadProgress: null });
        expect(raised().slice(1)).toEqual(['loading: Downloading update...']);
    });

    it('replaces the download spinner by the error when the install fails', async () => {
        const finish = await installWith([{ event: 'Started', data: { contentLength: 10 } }], 'signature mismatch');
        await finish();
        expect(latest).toMatchObject({ status: 'error', error: { source: 'install', message: 'signature mismatch' } });
        expect(toast.dismiss).toHaveBeenCalledWith(DOWNLOAD_TOAST_ID);
        expect(raised().slice(1)).toEqual([
            'loading: Downloading update...',
            'error: Update failed (signature mismatch)',
        ]);
    });

    it('skips the hourly check while a download runs', async () => {
        await installWith([{ event: 'Started', data: { contentLength: 10 } }]);
        expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1);
        await advance(CHECK_INTERVAL_MS);
        expect(bridge.callsOf('plugin:updater|check')).toHaveLength(1);
        expect(latest?.status).toBe('downloading');
    });

    it('throws outside its provider', () => {
        function Outside() {
            useUpdaterContext();
            return null;
        }
        expect(() => render(<Outside />)).toThrow('useUpdaterContext must be used within UpdaterProvider');
    });
});
