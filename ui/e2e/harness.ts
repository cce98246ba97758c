// Starts the test host on a fresh data directory and Debian's Chromium on a fresh profile.
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';

import { chromium, type BrowserContext, type Page } from 'playwright-core';
import { afterEach, beforeEach, expect } from 'vitest';

export interface Host {
    url: string;
    /** How the host process ended, if it already has: for the failure message of a test. */
    exitStatus(): string | null;
    stop(): Promise<void>;
}

function required(name: string): string {
    const value = process.env[name];
    if (!value) throw new Error(`${name} is not set; run the browser tests through scripts/run_e2e`);
    return value;
}

function exited(child: ChildProcess): Promise<void> {
    return new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) resolve();
        else child.once('exit', () => resolve());
    });
}

/**
 * Starts the host on a fresh data directory; `services` points outside services at fakes, by the
 * host's names (see `fakeServices`).
 */
export async function startHost(services: Record<string, string> = {}): Promise<Host> {
    const data = await mkdtemp(join(tmpdir(), 'velmora-e2e-data-'));
    const serviceArgs = Object.entries(services).flatMap(([name, url]) => ['--service', `${name}=${url}`]);
    // Outside pages and images come from loopback fakes, which outside content may not reach otherwise.
    const child = spawn(
        required('VELMORA_TESTHOST'),
        ['--ui', required('VELMORA_UI_DIST'), '--data-dir', data, '--port', '0', '--allow-loopback-fetch', ...serviceArgs],
        { stdio: ['ignore', 'pipe', 'inherit'] },
    );
    let exit: string | null = null;
    child.once('exit', (code, signal) => {
        exit = `the test host ended with ${signal ? `signal ${signal}` : `code ${code}`}`;
    });
    const lines = createInterface({ input: child.stdout! });
    const stop = async (signal: NodeJS.Signals) => {
        lines.close();
        child.kill(signal);
        await exited(child);
        await rm(data, { recursive: true, force: true });
    };

    try {
        const url = await new Promise<string>((resolve, reject) => {
            lines.once('line', (line) => {
                const match = /^listening on (http:\/\/127\.0\.0\.1:\d+)\/?$/.exec(line.trim());
                if (match?.[1]) resolve(`${match[1]}/`);
                else reject(new Error(`unexpected first line from the test host: ${line}`));
            });
            child.once('exit', () => reject(new Error(`${exit ?? 'the test host ended'} before serving`)));
            child.once('error', reject);
        });
        // The host prints its address once it is bound; check that it also answers before a page loads.
        const answer = await fetch(url);
        if (!answer.ok) throw new Error(`the test host at ${url} answers ${answer.status}`);
        return { url, exitStatus: () => exit, stop: () => stop('SIGTERM') };
    } catch (error) {
        await stop('SIGKILL');
        throw new Error(`${String(error)}; ${exit ?? 'the host was still running'}`, { cause: error });
    }
}

/** The test host's `--service` addresses for the fakes started (the OpenAI one with its "/v1"). */
export function fakeServices(fakes: Record<string, Fake>): Record<string, string> {
    const paths: Record<string, string> = { openai: '/v1', anthropic: '/v1', gemini: '/v1beta', ollama: '', cloud: '' };
    return Object.fromEntries(Object.entries(fakes).map(([name, fake]) => [name, `${fake.url}${paths[name] ?? ''}`]));
}

/** One fake of `velmora-fakes`, driven through its control routes. */
export interface Fake {
    /** Where the fake listens, without a path. */
    url: string;
    /** The next answers of a route, in order (see the fakes' control routes for a reply's members). */
    script(method: string, path: string, replies: FakeReply[]): Promise<void>;
    /** Every later request answered with these pieces, streamed one event each where it streams. */
    replyWith(pieces: string[]): Promise<void>;
    /** The requests the fake was sent, oldest first. */
    requests(): Promise<{ method: string; path: string; body: string }[]>;
    /** Sends the pieces held back by `hold_from` in the replies scripted so far. */
    release(): Promise<void>;
    /** Any other control route of the fake (`/__sign_in`, `/__models`, …). */
    control(route: string, body?: unknown): Promise<unknown>;
}

export interface FakeReply {
    status?: number;
    content_type?: string;
    pieces?: string[];
    chunked?: boolean;
    /** Pieces from this index on wait for `release()` (a chunked reply only). */
    hold_from?: number;
    /** Milliseconds between two pieces (a chunked reply only). */
    piece_ms?: number;
}

/** The loopback fakes of outside services, started by name ("openai", "ollama", …). */
export async function startFakes(names: string[]): Promise<{ fakes: Record<string, Fake>; stop(): Promise<void> }> {
    const child = spawn(required('VELMORA_FAKES'), names, { stdio: ['ignore', 'pipe', 'inherit'] });
    const stop = async () => {
        child.kill('SIGTERM');
        await exited(child);
    };
    const fakes: Record<string, Fake> = {};
    try {
        // One "NAME URL" line per fake; the output closes once every fake listens.
        for await (const line of createInterface({ input: child.stdout! })) {
            const [name, url] = line.trim().split(' ');
            if (name && url) fakes[name] = fakeAt(url);
        }
        const missing = names.filter((name) => !fakes[name]);
        if (missing.length) throw new Error(`velmora-fakes did not start ${missing.join(', ')}`);
        return { fakes, stop };
    } catch (error) {
        await stop();
        throw error;
    }
}

function fakeAt(url: string): Fake {
    const control = async (method: string, route: string, body?: unknown): Promise<unknown> => {
        const answer = await fetch(`${url}${route}`, {
            method,
            headers: { 'content-type': 'application/json' },
            body: body === undefined ? undefined : JSON.stringify(body),
        });
        const text = await answer.text();
        if (!answer.ok) throw new Error(`fake ${url}${route}: ${answer.status} ${text}`);
        return text ? JSON.parse(text) : null;
    };
    return {
        url,
        script: async (method, path, replies) => void (await control('POST', '/__script', { method, path, replies })),
        replyWith: async (pieces) => void (await control('POST', '/__reply_with', { pieces })),
        requests: async () => (await control('GET', '/__requests')) as { method: string; path: string; body: string }[],
        release: async () => void (await control('POST', '/__release')),
        control: (route, body) => control('POST', route, body),
    };
}

/** An OpenAI-style streamed reply: one event per piece, each its own chunk, then the end mark. */
export function streamed(pieces: string[], holdFrom?: number): FakeReply {
    const events = pieces.map((content) => `data: ${JSON.stringify({ choices: [{ delta: { content } }] })}\n\n`);
    return {
        content_type: 'text/event-stream',
        chunked: true,
        pieces: [...events, 'data: [DONE]\n\n'],
        ...(holdFrom === undefined ? {} : { hold_from: holdFrom }),
    };
}

/** Makes the OpenAI-style fake the page's language model, as an "OpenAICompatible" provider. */
export async function useModel(page: Page, fake: Fake): Promise<void> {
    await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
    await page.evaluate(async (baseUrl) => {
        const config = { type: 'OpenAICompatible', api_key: 'test-key', base_url: baseUrl, model: 'scripted' };
        await window.__VELMORA_BRIDGE__!.invoke('set_llm_provider', { providerConfig: JSON.stringify(config) });
    }, `${fake.url}/v1`);
}

/** A top-level chapter of the first book, made through the backend; the page is read again after. */
export async function createChapter(page: Page, title: string, content: string, orderIndex = 10): Promise<void> {
    await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
    await page.evaluate(
        async ([name, html, index]) => {
            const bridge = window.__VELMORA_BRIDGE__!;
            const books = (await bridge.invoke('get_books', {})) as { id: string }[];
            await bridge.invoke('create_node', {
                bookId: books[0]!.id,
                parentId: null,
                type: 'chapter',
                title: name,
                orderIndex: index,
                content: html,
            });
        },
        [title, content, orderIndex] as const,
    );
    await page.reload();
}

export interface Browser {
    context: BrowserContext;
    page: Page;
    /** Console errors and uncaught page errors seen so far. */
    errors: string[];
    close(): Promise<void>;
}

/** The guided tour's progress as a finished tour leaves it. */
const TOUR_FINISHED = JSON.stringify({ state: { hasCompletedOnboarding: true, currentMission: 0 }, version: 0 });

/**
 * Chromium on a fresh profile. The guided tour, which takes over the first start, counts as finished
 * unless `tour` is asked for.
 */
export async function openBrowser({ tour = false }: { tour?: boolean } = {}): Promise<Browser> {
    const profile = await mkdtemp(join(tmpdir(), 'velmora-e2e-profile-'));
    const context = await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: [
            '--no-sandbox',
            '--disable-gpu',
            '--disable-quic',
            '--no-first-run',
            '--disable-background-networking',
            '--disable-component-update',
            '--disable-sync',
        ],
        viewport: { width: 1280, height: 800 },
        locale: 'en-US',
    });
    if (!tour)
        await context.addInitScript((finished) => {
            if (!localStorage.getItem('velmora-tutorial-storage')) localStorage.setItem('velmora-tutorial-storage', finished);
        }, TOUR_FINISHED);
    const page = context.pages()[0] ?? (await context.newPage());
    const errors: string[] = [];
    page.on('console', (message) => {
        if (message.type() === 'error') errors.push(message.text());
    });
    page.on('pageerror', (error) => errors.push(error.message));
    return {
        context,
        page,
        errors,
        async close() {
            await context.close();
            await rm(profile, { recursive: true, force: true });
        },
    };
}

/** The commands among `names` that the backend does not know. */
export async function unknownCommands(page: Page, names: string[]): Promise<string[]> {
    await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
    return page.evaluate(async (commands) => {
        const unknown: string[] = [];
        for (const name of commands) {
            try {
                // Empty arguments: a known command refuses them without doing anything.
                await window.__VELMORA_BRIDGE__!.invoke(name, {});
            } catch (error) {
                if (String(error) === `Command ${name} not found`) unknown.push(name);
            }
        }
        return unknown;
    }, names);
}

/**
 * Fails the running test, naming the commands among `commands` that the backend does not know: a
 * command that went missing from the registry must fail the tests that use it, not skip them.
 */
export async function needs(page: Page, commands: string[]): Promise<void> {
    expect(await unknownCommands(page, commands), 'commands the backend must know').toEqual([]);
}

/** Collapses white space and cuts a text to `max` characters. */
function clip(text: string, max: number): string {
    const flat = text.replace(/\s+/g, ' ').trim();
    return flat.length > max ? `${flat.slice(0, max)}…` : flat;
}

/**
 * What a failed test leaves to go on, since a flaky failure cannot be watched again: the page's
 * errors, the notifications and save states on screen, the fields and the page's text, each cut
 * short so that the whole fits the tail of a CI log (see PageDumpReporter).
 */
async function pageDump(browser: Browser, hostStatus: string | null): Promise<string> {
    const shown = await browser.page
        .evaluate(() => ({
            url: location.href,
            notices: [...document.querySelectorAll('[data-sonner-toast], [role="status"], [role="alert"]')].map(
                (e) => e.textContent?.trim() ?? '',
            ),
            fields: [...document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('input, textarea')].map(
                (e) => `${e.getAttribute('aria-label') ?? e.placeholder ?? e.name}=${JSON.stringify(e.value)}`,
            ),
            text: document.body.innerText ?? '',
        }))
        .catch((error: unknown) => ({ url: '', notices: [], fields: [], text: `the page could not be read: ${String(error)}` }));
    // The first line of each distinct error; a stack says little in a minified bundle.
    const errors = [...new Set(browser.errors.map((e) => clip(e.split('\n')[0] ?? '', 200)))];
    return [
        `page: ${shown.url}${hostStatus ? ` (${hostStatus})` : ''}`,
        `errors (${errors.length}): ${errors.slice(0, 5).join(' ¦ ') || 'none'}`,
        `notices: ${clip(JSON.stringify(shown.notices), 400)}`,
        `fields: ${clip(shown.fields.join(' | '), 400)}`,
        `text: ${clip(shown.text, 1200)}`,
    ].join('\n');
}

/**
 * A fresh test host and browser for every test of the calling suite, closed after it. A host that died
 * under a test explains whatever failed there, so its early exit fails the test.
 */
export function hostAndBrowserPerTest(
    services: () => Record<string, string> = () => ({}),
    options: { tour?: boolean } = {},
): {
    readonly host: Host;
    readonly browser: Browser;
} {
    const session = {} as { host: Host; browser: Browser };
    beforeEach(async () => {
        session.host = await startHost(services());
        session.browser = await openBrowser(options);
    });
    afterEach(async (context) => {
        const status = session.host?.exitStatus() ?? null;
        if (context.task.result?.state === 'fail' && session.browser)
            context.task.meta.pageDump = await pageDump(session.browser, status);
        await session.browser?.close();
        await session.host?.stop();
        expect(status, 'the test host must live until the test ends').toBeNull();
    });
    return session;
}
