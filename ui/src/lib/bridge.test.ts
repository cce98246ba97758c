import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { createFakeBridge } from '../test/fakeBridge';

// Each test loads a fresh copy of the module: the bridge state lives as long as the page.
async function freshBridgeModule() {
    vi.resetModules();
    return import('./bridge');
}

describe('waiting for the shell bridge', () => {
    beforeEach(() => {
        vi.useFakeTimers();
        delete window.__VELMORA_BRIDGE__;
    });
    afterEach(() => {
        vi.useRealTimers();
        delete window.__VELMORA_BRIDGE__;
    });

    it('lets calls made while the page loads share one wait and then succeed', async () => {
        const { invokeCommand } = await freshBridgeModule();
        const bridge = createFakeBridge({ get_books: () => [] });
        let lookups = 0;
        let present: typeof bridge | undefined = undefined;
        Object.defineProperty(window, '__VELMORA_BRIDGE__', {
            configurable: true,
            get: () => {
                lookups += 1;
                return present;
            },
        });

        const calls = Array.from({ length: 10 }, () => invokeCommand('get_books'));
        await vi.advanceTimersByTimeAsync(250);
        present = bridge;
        await vi.advanceTimersByTimeAsync(100);

        await expect(Promise.all(calls)).resolves.toHaveLength(10);
        expect(bridge.calls).toHaveLength(10);
        // One wait: three checks (100, 200 and 300 ms), not three per call.
        expect(lookups).toBe(3);

        // Once found, later calls skip the wait entirely.
        await expect(invokeCommand('get_books')).resolves.toEqual([]);
        expect(lookups).toBe(3);
        delete (window as { __VELMORA_BRIDGE__?: unknown }).__VELMORA_BRIDGE__;
    });

    it('fails after 50 checks and then fails every call at once with the same message', async () => {
        const { invokeCommand, BRIDGE_MISSING_MESSAGE } = await freshBridgeModule();
        const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});

        const settled = vi.fn();
        const first = expect(invokeCommand('get_books').finally(settled)).rejects.toThrow(BRIDGE_MISSING_MESSAGE);
        await vi.advanceTimersByTimeAsync(4900);
        expect(settled).not.toHaveBeenCalled();
        await vi.advanceTimersByTimeAsync(100);
        await first;
        expect(consoleError).toHaveBeenCalledWith(expect.stringContaining('50 attempts'));

        // The bridge turning up later changes nothing until the page reloads.
        window.__VELMORA_BRIDGE__ = createFakeBridge({ get_books: () => [] });
        await expect(invokeCommand('get_books')).rejects.toThrow(BRIDGE_MISSING_MESSAGE);
    });

    it("passes the backend's message through as the plain rejection", async () => {
        const { invokeCommand } = await freshBridgeModule();
        window.__VELMORA_BRIDGE__ = createFakeBridge({
            get_node: () => {
                throw 'Validation Error: node_id must be a valid UUID';
            },
        });
        const call = expect(invokeCommand('get_node', { nodeId: 'x' })).rejects.toBe(
            'Validation Error: node_id must be a valid UUID',
        );
        await vi.advanceTimersByTimeAsync(100);
        await call;
        // An unknown command fails the way the shell says.
        await expect(invokeCommand('no_such_command')).rejects.toBe('Command no_such_command not found');
    });

    it('does not wait in a direct call', async () => {
        const { invokeDirect, BRIDGE_MISSING_MESSAGE } = await freshBridgeModule();
        await expect(invokeDirect('check_ollama_status')).rejects.toThrow(BRIDGE_MISSING_MESSAGE);
        window.__VELMORA_BRIDGE__ = createFakeBridge({ check_ollama_status: () => ({ is_running: false }) });
        await expect(invokeDirect('check_ollama_status')).resolves.toEqual({ is_running: false });
    });
});

describe('updater download', () => {
    it('reports progress from the updater event and stops listening when the install ends', async () => {
        const { shell, UPDATER_PROGRESS_EVENT } = await freshBridgeModule();
        const bridge = createFakeBridge();
        bridge.on('plugin:updater|download_and_install', () => {
            bridge.emit(UPDATER_PROGRESS_EVENT, { event: 'Started', data: { contentLength: 10 } });
            bridge.emit(UPDATER_PROGRESS_EVENT, { event: 'Progress', data: { chunkLength: 10 } });
            bridge.emit(UPDATER_PROGRESS_EVENT, { event: 'Finished' });
            return null;
        });
        window.__VELMORA_BRIDGE__ = bridge;
        const seen: string[] = [];
        await shell.downloadAndInstall((p) => seen.push(p.event));
        expect(seen).toEqual(['Started', 'Progress', 'Finished']);
        bridge.emit(UPDATER_PROGRESS_EVENT, { event: 'Finished' });
        expect(seen).toHaveLength(3);
        delete window.__VELMORA_BRIDGE__;
    });
});
