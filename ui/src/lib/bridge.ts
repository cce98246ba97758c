// The road to the shell: one shared wait for the bridge object the shell injects into the page,
// then every command and shell operation goes through its invoke function.
import { argumentsBlob, goesAsBlob } from './byteArrays';

export interface ShellEvent<P = unknown> {
    event: string;
    payload: P;
}

export type Unlisten = () => void;

export interface ShellBridge {
    /**
     * Resolves with the command's JSON result; rejects with its error message as a plain string. The
     * arguments are an object, or a Blob of the JSON text of one (made by the page when it carries bytes).
     */
    invoke(cmd: string, args: object | Blob): Promise<unknown>;
    /** The same call, resolving with the result's JSON text as UTF-8 bytes, for answers the page reads itself. */
    invokeBytes(cmd: string, args: object | Blob): Promise<Uint8Array>;
    listen(event: string, handler: (e: ShellEvent) => void): Promise<Unlisten>;
}

declare global {
    interface Window {
        __VELMORA_BRIDGE__?: ShellBridge;
    }
}

export const BRIDGE_CHECK_INTERVAL_MS = 100;
export const BRIDGE_MAX_CHECKS = 50;
export const BRIDGE_MISSING_MESSAGE = 'The shell runtime is not available';

function presentBridge(): ShellBridge | undefined {
    const candidate = window.__VELMORA_BRIDGE__;
    return candidate && typeof candidate.invoke === 'function' ? candidate : undefined;
}

/** Resolves once the shell's bridge is on the window: a check every 100 ms, at most 50 checks. */
export function waitForShellBridge(): Promise<ShellBridge> {
    return new Promise((resolve, reject) => {
        let checks = 0;
        const check = () => {
            checks += 1;
            const found = presentBridge();
            if (found) {
                resolve(found);
            } else if (checks >= BRIDGE_MAX_CHECKS) {
                console.error(`Shell bridge not found after ${checks} attempts`);
                reject(new Error(BRIDGE_MISSING_MESSAGE));
            } else {
                setTimeout(check, BRIDGE_CHECK_INTERVAL_MS);
            }
        };
        setTimeout(check, BRIDGE_CHECK_INTERVAL_MS);
    });
}

// Held for the page's lifetime: a failed wait stays failed until the page reloads.
let bridgeWait: Promise<ShellBridge> | null = null;
let bridge: ShellBridge | null = null;

async function readyBridge(): Promise<ShellBridge> {
    if (bridge) return bridge;
    bridgeWait ??= waitForShellBridge();
    bridge = await bridgeWait;
    return bridge;
}

// Arguments holding bytes or a long text are written here, a slice at a time, as the same JSON the bridge would write;
// others go as they are. Every call waits the same here, so calls made in order stay in order.
const wireArguments = async (args: object): Promise<object | Blob> => (goesAsBlob(args) ? argumentsBlob(args) : args);

/** The guarded call used by every command method: arguments and result pass unchanged. */
export async function invokeCommand<T>(cmd: string, args: object = {}): Promise<T> {
    const b = await readyBridge();
    return (await b.invoke(cmd, await wireArguments(args))) as T;
}

/** The same call, answering the result's JSON text as bytes (for answers too large for one JSON.parse). */
export async function invokeCommandBytes(cmd: string, args: object = {}): Promise<Uint8Array> {
    const b = await readyBridge();
    return b.invokeBytes(cmd, await wireArguments(args));
}

/** A call that does not wait for the bridge (the local-model wizard calls the shell this way). */
export function invokeDirect<T>(cmd: string, args: object = {}): Promise<T> {
    const b = presentBridge();
    if (!b) return Promise.reject(new Error(BRIDGE_MISSING_MESSAGE));
    return b.invoke(cmd, args) as Promise<T>;
}

/** Starts listening for a backend or shell event; resolves with the function that stops it. */
export async function listen<P>(event: string, handler: (e: ShellEvent<P>) => void): Promise<Unlisten> {
    const b = await readyBridge();
    return b.listen(event, handler as (e: ShellEvent) => void);
}

// ---- shell operations beside the commands ----

export interface UpdateInfo {
    version: string;
    body?: string | null;
}

export type UpdaterProgress =
    | { event: 'Started'; data: { contentLength?: number | null } }
    | { event: 'Progress'; data: { chunkLength: number } }
    | { event: 'Finished'; data?: unknown };

export const UPDATER_PROGRESS_EVENT = 'velmora://updater-progress';

export const shell = {
    appVersion: () => invokeCommand<string>('plugin:app|version', {}),
    checkForUpdate: () => invokeCommand<UpdateInfo | null>('plugin:updater|check', {}),
    /** Resolves when the package is installed; progress arrives on the updater's event meanwhile. */
    async downloadAndInstall(onProgress: (p: UpdaterProgress) => void): Promise<void> {
        const stop = await listen<UpdaterProgress>(UPDATER_PROGRESS_EVENT, (e) => onProgress(e.payload));
        try {
            await invokeCommand<void>('plugin:updater|download_and_install', {});
        } finally {
            stop();
        }
    },
    openUrl: (url: string) => invokeCommand<void>('plugin:opener|open_url', { url }),
    secretGet: (key: string) => invokeCommand<string | null>('plugin:secret|get', { key }),
    secretSet: (key: string, value: string) => invokeCommand<void>('plugin:secret|set', { key, value }),
    secretDelete: (key: string) => invokeCommand<void>('plugin:secret|delete', { key }),
    /** Signs in to the cloud service through the desktop browser; answers the session's status. */
    cloudLogin: () => invokeCommand<{ connected: boolean }>('plugin:cloud|login', {}),
};

/** The text of a rejection: the message itself when the backend sent a string. */
export function errorText(error: unknown): string {
    if (typeof error === 'string') return error;
    if (error instanceof Error) return error.message;
    return String(error);
}
