import { afterEach, describe, expect, it, vi } from 'vitest';

import type { ProviderConfig } from '../records';
import { installFakeBridge } from '../../test/fakeBridge';
import { scrubEvent, scrubHomeFolders } from './crashReports';
import { activeProviderKind, providerKind } from './providerKind';
import { isTelemetryEnabled, TELEMETRY_STORAGE_KEY } from './telemetrySwitch';

describe('telemetry switch', () => {
    it.each([
        [null, true],
        ['true', true],
        ['False', true],
        ['0', true],
        ['false', false],
    ])('stored %s leaves telemetry on: %s', (stored, on) => {
        if (stored !== null) localStorage.setItem(TELEMETRY_STORAGE_KEY, stored);
        expect(isTelemetryEnabled()).toBe(on);
    });
});

describe('provider kind', () => {
    const cases: [ProviderConfig | null, string][] = [
        [null, 'byok'],
        [{ type: 'Ollama', base_url: 'http://localhost:11434', model: 'm' }, 'ollama'],
        [{ type: 'Ollama', base_url: 'http://192.168.1.20:11434', model: 'm' }, 'byok'],
        [{ type: 'Ollama', base_url: '', model: 'm' }, 'ollama'],
        [{ type: 'Cloud', model: 'm' }, 'velmora_cloud'],
        [{ type: 'OpenAICompatible', api_key: 'k', base_url: 'https://ai.Velmora.app/v1', model: 'm' }, 'velmora_cloud'],
        [{ type: 'OpenAI', api_key: 'k', model: 'gpt' }, 'byok'],
    ];
    it.each(cases)('%j counts as %s', (config, kind) => {
        expect(providerKind(config)).toBe(kind);
    });

    it('counts a failed read of the active provider as "byok"', async () => {
        installFakeBridge({
            get_llm_provider: () => {
                throw 'database is locked';
            },
        });
        await expect(activeProviderKind()).resolves.toBe('byok');
    });
});

describe('crash report scrubbing', () => {
    it.each([
        ['ENOENT: /home/alice/Books/novel.json', 'ENOENT: /home/[SCRUBBED]/Books/novel.json'],
        ['at /Users/bob/app.js and /Users/bob/lib.js', 'at /Users/[SCRUBBED]/app.js and /Users/[SCRUBBED]/lib.js'],
        ['C:\\Users\\carol\\AppData\\x.db', 'C:\\Users\\[SCRUBBED]\\AppData\\x.db'],
        ['no path here', 'no path here'],
    ])('%s', (text, scrubbed) => {
        expect(scrubHomeFolders(text)).toBe(scrubbed);
    });

    it('scrubs every exception value of an event', () => {
        const event = { exception: { values: [{ value: 'open /home/dan/a' }, { value: 'read /home/eve/b' }, {}] } };
        expect(scrubEvent(event).exception.values.map((v) => v.value)).toEqual([
            'open /home/[SCRUBBED]/a',
            'read /home/[SCRUBBED]/b',
            undefined,
        ]);
    });
});

describe('usage events', () => {
    afterEach(() => vi.unstubAllGlobals());

    it('sends nothing before the client starts and only the six main views once it has', async () => {
        vi.resetModules();
        const fetch = vi.fn(() => Promise.resolve(new Response('{}')));
        vi.stubGlobal('fetch', fetch);
        const { analytics, startAnalytics } = await import('./analytics');

        analytics.trackViewChanged('chapters');
        expect(fetch).not.toHaveBeenCalled();

        startAnalytics('key-1', 'http://127.0.0.1:9/');
        for (const view of ['help', 'setting', 'brainstorm', 'timeline']) analytics.trackViewChanged(view);
        analytics.trackAIChatMessage('editor', 'ollama');

        const sent = fetch.mock.calls.map((call) => {
            const [url, init] = call as unknown as [string, RequestInit];
            return { url, ...(JSON.parse(String(init.body)) as { event: string; properties: object }) };
        });
        expect(sent.map((s) => s.url)).toEqual(['http://127.0.0.1:9/capture/', 'http://127.0.0.1:9/capture/']);
        expect(sent[0]).toMatchObject({ api_key: 'key-1', event: 'view_changed', properties: { view: 'timeline' } });
        expect(sent[1]).toMatchObject({
            event: 'ai_chat_message',
            properties: { chat_type: 'editor', provider_type: 'ollama' },
        });
    });
});
