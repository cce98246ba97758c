// A bridge for component tests: commands answer from handlers the test gives, unknown commands fail
// as the shell does, and events can be emitted to every listener.
import { invokeCommand, type ShellBridge, type ShellEvent } from '../lib/bridge';

export type CommandHandler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge extends ShellBridge {
    calls: { cmd: string; args: Record<string, unknown> }[];
    handlers: Map<string, CommandHandler>;
    on(cmd: string, handler: CommandHandler): FakeBridge;
    emit(event: string, payload?: unknown): void;
    callsOf(cmd: string): Record<string, unknown>[];
    reset(handlers?: Record<string, CommandHandler>): void;
}

export function createFakeBridge(initial: Record<string, CommandHandler> = {}): FakeBridge {
    const listeners = new Map<string, Set<(e: ShellEvent) => void>>();
    const bridge: FakeBridge = {
        reset(handlers = {}) {
            bridge.calls = [];
            bridge.handlers = new Map(Object.entries(handlers));
            listeners.clear();
        },
        calls: [],
        handlers: new Map(Object.entries(initial)),
        on(cmd, handler) {
            bridge.handlers.set(cmd, handler);
            return bridge;
        },
        async invoke(cmd, args) {
            // Arguments the page wrote as JSON text (those carrying bytes) are read back as the shell would.
            const record = (args instanceof Blob ? JSON.parse(await args.text()) : args) as Record<string, unknown>;
            bridge.calls.push({ cmd, args: record });
            const handler = bridge.handlers.get(cmd);
            if (!handler) throw `Command ${cmd} not found`;
            // A handler that throws a string stands for a command failure; await keeps async ones.
            return await handler(record);
        },
        async invokeBytes(cmd, args) {
            const value = await bridge.invoke(cmd, args);
            return new TextEncoder().encode(JSON.stringify(value === undefined ? null : value));
        },
        async listen(event, handler) {
            const set = listeners.get(event) ?? new Set();
            set.add(handler);
            listeners.set(event, set);
            return () => set.delete(handler);
        },
        emit(event, payload) {
            for (const handler of listeners.get(event) ?? []) handler({ event, payload });
        },
        callsOf(cmd) {
            return bridge.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
        },
    };
    return bridge;
}

// The command client keeps the first bridge it finds for the page's lifetime, so the tests of one
// file share one bridge object and each test gives it fresh handlers.
const shared = createFakeBridge();

export function installFakeBridge(handlers: Record<string, CommandHandler> = {}): FakeBridge {
    shared.reset(handlers);
    window.__VELMORA_BRIDGE__ = shared;
    return shared;
}

/**
 * The command client finds the bridge on a timer of its own; tests that fake timers, or that check
 * calls right after one act(), let it find the bridge first.
 */
export async function bridgeReady(): Promise<void> {
    installFakeBridge({ probe: () => null });
    await invokeCommand('probe');
}
