// The AI provider, backup and general settings against the real backend: the model, the local model
// server and the cloud are velmora-fakes; the page's own model-list request to OpenAI is answered by
// the browser's request routing; the file dialogs answer what a test queued on the test host.
import { mkdtemp, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import type { Page } from 'playwright-core';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';

import { createChapter, fakeServices, hostAndBrowserPerTest, startFakes, type Fake } from './harness';

let fakes: Record<string, Fake>;
let stopFakes: () => Promise<void>;

beforeAll(async () => {
    ({ fakes, stop: stopFakes } = await startFakes(['openai', 'ollama', 'cloud', 'models']));
});
afterAll(async () => {
    await stopFakes?.();
});

async function openSettings(page: Page, category: 'ai' | 'backup' | 'general'): Promise<void> {
    await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
    await page.click('#activity--settings');
    await page.click('#settings--ai');
    await page.getByRole('heading', { name: 'AI Assistant Settings' }).waitFor();
    if (category !== 'ai') await page.click(`#settings--${category}`);
    await page.locator(`.settings-pane`).first().waitFor();
}

async function invoke<T>(page: Page, cmd: string, args: object = {}): Promise<T> {
    return (await page.evaluate(([c, a]) => window.__VELMORA_BRIDGE__!.invoke(c as string, a as object), [cmd, args])) as T;
}

async function queueDialogs(page: Page, answers: (string | null)[]): Promise<void> {
    await invoke(page, 'testhost:dialog|queue', { answers });
}

const allStorage = (page: Page) =>
    page.evaluate(() => Object.keys(localStorage).map((k) => `${k}=${localStorage.getItem(k)}`).join('\n'));

describe('AI provider settings', () => {
    const session = hostAndBrowserPerTest(() => fakeServices(fakes));
    beforeEach(async () => {
        await fakes.openai!.script('POST', '/v1/chat/completions', []);
        await fakes.ollama!.script('POST', '/api/pull', []);
    });

    it('saves and verifies a compatible provider, keeps a failing one active, and remembers each type', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await openSettings(page, 'ai');
        await page.click('#ai-provider--openaicompatible');
        await page.getByRole('combobox', { name: 'Model Name *' }).fill('scripted');
        await page.getByPlaceholder('e.g., http://localhost:1234/v1').fill(`${fakes.openai!.url}/v1`);
        await page.getByPlaceholder('Enter your API key').fill('sk-e2e-secret');
        await page.getByRole('button', { name: 'Save Configuration' }).click();
        await page.getByText('Verified successfully').waitFor();
        expect(await invoke(page, 'get_llm_provider')).toEqual({
            type: 'OpenAICompatible',
            api_key: 'sk-e2e-secret',
            base_url: `${fakes.openai!.url}/v1`,
            model: 'scripted',
        });

        await fakes.openai!.script('POST', '/v1/chat/completions', [{ status: 401, pieces: ['{"error":{"message":"bad key"}}'] }]);
        await page.getByRole('combobox', { name: 'Model Name *' }).fill('other');
        await page.getByRole('button', { name: /Save Configuration/ }).click();
        await page.getByText(/Validation failed: Connection failed: .*bad key/).waitFor();
        expect(await invoke(page, 'get_llm_provider')).toMatchObject({ type: 'OpenAICompatible', model: 'other' });

        await page.reload();
        await openSettings(page, 'ai');
        await page.click('#ai-provider--cloud');
        await page.click('#ai-provider--openaicompatible');
        expect(await page.getByRole('combobox', { name: 'Model Name *' }).inputValue()).toBe('other');
        expect(await page.getByPlaceholder('Enter your API key').inputValue()).toBe('sk-e2e-secret');
        expect(await allStorage(page)).not.toContain('sk-e2e-secret');
    });

    it('lists the models of the local server and of OpenAI, fetched by the page', async () => {
        const { page } = session.browser;
        await page.route('https://api.openai.com/v1/models', (route) =>
            route.fulfill({
                contentType: 'application/json',
                headers: { 'Access-Control-Allow-Origin': '*' },
                body: JSON.stringify({ data: [{ id: 'gpt-e2e' }, { id: 'whisper-1' }] }),
            }),
        );
        await page.goto(session.host.url);
        await openSettings(page, 'ai');
        await page.click('#ai-provider--ollama');
        const port = new URL(fakes.ollama!.url).port;
        await page.getByPlaceholder('http://localhost:11434').fill(`http://localhost:${port}/api/generate`);
        await page.getByRole('combobox', { name: 'Model Name *' }).focus();
        await page.getByRole('option', { name: 'llama3.2:3b' }).click();
        expect(await page.getByRole('combobox', { name: 'Model Name *' }).inputValue()).toBe('llama3.2:3b');

        await page.click('#ai-provider--openai');
        await page.getByPlaceholder('Enter your API key').fill('sk-list');
        await page.getByRole('combobox', { name: 'Model Name *' }).focus();
        await page.getByRole('option', { name: 'gpt-e2e' }).waitFor();
        const names = await page.getByRole('option').allTextContents();
        expect(names.slice(0, 2)).toEqual(['gpt-e2e', 'gpt-4o']);
        expect(names).not.toContain('whisper-1');
    });

    it('sets up a local model from the recommended list to the end, and stays on the download step with the reason of a failed one', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await openSettings(page, 'ai');
        await page.click('#ai-provider--ollama');
        const before = await invoke(page, 'get_llm_provider');
        await page.getByRole('button', { name: 'Help me setup Ollama' }).click();
        const wizard = page.getByTestId('local-ai-wizard');
        await wizard.getByRole('button', { name: 'Get Started' }).click();
        // The models offered are the downloaded list's, not the built-in one.
        await wizard.getByRole('radio', { name: /qwen2\.5:3b/ }).check();
        expect(await wizard.getByRole('radio', { name: /gemma3:4b/ }).count()).toBe(0);
        await wizard.getByRole('button', { name: 'Continue' }).click();
        await wizard.getByRole('button', { name: 'I have installed Ollama' }).click();

        await fakes.ollama!.script('POST', '/api/pull', [
            { content_type: 'application/x-ndjson', chunked: true, pieces: ['{"status":"pulling manifest"}\n', '{"error":"pull model manifest: file does not exist"}\n'] },
        ]);
        await wizard.getByRole('button', { name: 'Download Model' }).click();
        await wizard.getByRole('alert').filter({ hasText: 'file does not exist' }).waitFor();
        expect(await invoke(page, 'get_llm_provider')).toEqual(before);

        await fakes.ollama!.script('POST', '/api/pull', [
            {
                content_type: 'application/x-ndjson',
                chunked: true,
                pieces: ['{"status":"downloading","digest":"d","total":100,"completed":40}\n', '{"status":"success"}\n'],
            },
        ]);
        await wizard.getByRole('button', { name: 'Download Model' }).click();
        await wizard.waitFor({ state: 'detached' });
        expect(await invoke(page, 'get_llm_provider')).toEqual({
            type: 'Ollama',
            base_url: 'http://localhost:11434',
            model: 'qwen2.5:3b',
        });
        expect(await page.getByRole('combobox', { name: 'Model Name *' }).inputValue()).toBe('qwen2.5:3b');
        expect((await fakes.models!.requests()).map((r) => `${r.method} ${r.path}`)).toContain('GET /recommended_models.json');
    });

    it('rebuilds the open book index, counting the chapters with text', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        // The sample book has scenes only; two chapters with text and a blank one make the count.
        await createChapter(page, 'Harbour', '<p>The ship came in under a grey sky.</p>', 10);
        await createChapter(page, 'Blank', '', 11);
        await createChapter(page, 'Garden', '<p>Roses bloomed in the quiet garden.</p>', 12);
        await page.getByTestId('active-book-title').waitFor();
        await openSettings(page, 'ai');
        await page.getByRole('button', { name: 'Rebuild' }).click();
        await page.getByText('AI context rebuilt! Indexed 2 chapters.', { exact: true }).waitFor();
    });
});

describe('backup settings', () => {
    const session = hostAndBrowserPerTest(() => fakeServices(fakes));
    let folder: string;
    beforeEach(async () => {
        folder = await mkdtemp(join(tmpdir(), 'velmora-e2e-backups-'));
        return () => rm(folder, { recursive: true, force: true });
    });

    it('backs up every book into the chosen folder, restores one, and backs up again after 30 minutes', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await page.getByTestId('active-book-title').waitFor();
        await openSettings(page, 'backup');
        const books = await invoke<{ id: string; title: string }[]>(page, 'get_books');

        // Switched on by default but without a folder: the pane says nothing is backed up, and nothing is.
        await page.getByText('No backup folder is chosen, so nothing is backed up.', { exact: false }).waitFor();
        expect(await readdir(folder)).toEqual([]);

        // A story bible beside the tree, which the backup must carry: a character with a portrait, a
        // setting, an event the character witnessed, a tag on the character, a style and a canon card.
        const bookId = books[0]!.id;
        const ann = await invoke<string>(page, 'create_character', { bookId, title: 'Ann Backup' });
        await invoke(page, 'update_character_profile', { nodeId: ann, goals: 'find the map' });
        await page.evaluate(
            (nodeId) =>
                window.__VELMORA_BRIDGE__!.invoke('upload_character_image', {
                    nodeId,
                    // The bridge carries bytes as a list of numbers.
                    imageData: Array.from(
                        atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkYPhfDwAChwGA60e6kgAAAABJRU5ErkJggg=='),
                        (c) => c.charCodeAt(0),
                    ),
                }),
            ann,
        );
        await invoke(page, 'create_setting', { bookId, title: 'Harbour Backup', settingType: 'city' });
        const storm = await invoke<string>(page, 'create_timeline_event', { bookId, title: 'Storm Backup' });
        await invoke(page, 'add_character_to_event', { eventId: storm, characterId: ann, awarenessLevel: 'witnessed' });
        const tag = await invoke<string>(page, 'create_tag', { bookId, name: 'Backup Tag', color: '#f00' });
        await invoke(page, 'set_node_tags', { nodeId: ann, tagIds: [tag] });
        await invoke(page, 'create_project_style', { bookId, name: 'Terse Backup', prompt: 'Short.' });
        await invoke(page, 'create_research_card', { bookId, title: 'Ships Backup', query: 'q', content: 'Two masts.', sourceUrls: '[]' });

        await queueDialogs(page, [join(folder, 'backups')]);
        await page.getByRole('button', { name: 'Browse' }).click();
        await page.getByText('Backup location updated').waitFor();
        expect(await page.getByRole('textbox').first().inputValue()).toBe(folder);
        await page.getByRole('button', { name: 'Backup Now' }).first().click();
        await page.getByText('Backup completed successfully!').waitFor();
        const files = await readdir(folder);
        expect(files).toHaveLength(books.length);
        for (const book of books) expect(files.some((f) => f.includes(`_${book.id.slice(0, 8)}_`))).toBe(true);
        await page.getByTestId('last-backup').filter({ hasText: 'Just now' }).waitFor();

        // A foreign file shows the reader's error; the book's own document comes back as a new project.
        const foreign = join(folder, 'notes.json');
        await writeFile(foreign, 'not a book');
        await queueDialogs(page, [foreign, join(folder, files.find((f) => f.includes(`_${bookId.slice(0, 8)}_`))!)]);
        await page.getByRole('button', { name: 'Restore Project File' }).click();
        await page.getByText('Failed to restore project').waitFor();
        await page.getByRole('button', { name: 'Restore Project File' }).click();
        await page.getByText('Project restored successfully!').waitFor();
        const after = await invoke<{ id: string }[]>(page, 'get_books');
        expect(after).toHaveLength(books.length + 1);

        // The restored book carries its story bible under new ids, linked as before.
        const restored = after.find((b) => !books.some((o) => o.id === b.id))!;
        const document = JSON.parse(await invoke<string>(page, 'export_book_json', { bookId: restored.id }));
        const character = document.nodes.find((n: { title: string }) => n.title === 'Ann Backup');
        expect(character.id).not.toBe(ann);
        const profile = document.character_profiles.find((p: { node_id: string }) => p.node_id === character.id);
        expect(profile.goals).toBe('find the map');
        expect(profile.image_data.length).toBeGreaterThan(60);
        expect(document.setting_profiles).toContainEqual(expect.objectContaining({ setting_type: 'city' }));
        const event = document.timeline_events.find((e: { title: string }) => e.title === 'Storm Backup');
        expect(document.perspectives).toContainEqual(
            expect.objectContaining({ character_id: character.id, event_id: event.id, awareness_level: 'witnessed' }),
        );
        const restoredTag = document.tags.find((t: { name: string }) => t.name === 'Backup Tag');
        expect(document.node_tags).toContainEqual({ node_id: character.id, tag_id: restoredTag.id });
        expect(document.styles.map((x: { name: string }) => x.name)).toContain('Terse Backup');
        expect(document.research_cards.map((x: { title: string }) => x.title)).toContain('Ships Backup');
        const asked = await invoke<{ extensions: string[] }[]>(page, 'testhost:dialog|asked');
        expect(asked.at(-1)?.extensions).toEqual(['json']);

        // The page's clock from here on; switching the automatic backup off and on arms it on that clock.
        await page.clock.install();
        const enable = page.getByRole('switch', { name: 'Enable Auto-Backup' });
        await enable.dispatchEvent('click');
        await enable.dispatchEvent('click');
        expect(await enable.getAttribute('aria-checked')).toBe('true');
        await page.clock.fastForward('30:00');
        await expect.poll(async () => (await readdir(folder)).filter((f) => /\dT\d{2}-\d{2}-\d{2}-\d{3}Z\.json$/.test(f)).length).toBe(books.length + 1);
        await page.getByText('Auto-backup completed').waitFor();
    });

    it('connects to the cloud, uploads a backup, and recovers the library from it, restarting the program', async () => {
        const { page } = session.browser;
        await fakes.cloud!.control('/__sign_in', { code: 'e2e-code', token: 'e2e-session' });
        await page.goto(session.host.url);
        await openSettings(page, 'backup');
        await page.getByTestId('cloud-status').filter({ hasText: 'Not Connected' }).waitFor();
        await page.getByRole('button', { name: 'Connect / Refresh Status' }).click();
        await page.getByText('Connected to Cloud Services!').waitFor();
        await page.getByRole('button', { name: /Disconnect/ }).waitFor();

        await page.getByPlaceholder('Enter a strong password').fill('correct horse');
        await page.getByRole('switch', { name: 'Background Auto-Backup' }).click();
        await page.getByRole('button', { name: 'Backup Now' }).last().click();
        await page.getByText('Backup uploaded successfully!').waitFor();
        const uploads = (await fakes.cloud!.requests()).filter((r) => r.method === 'PUT') as unknown as {
            body_base64: string;
        }[];
        expect(uploads.length).toBeGreaterThan(0);
        const archive = join(folder, 'velmora_vault.enc');
        await writeFile(archive, Buffer.from(uploads.at(-1)!.body_base64, 'base64'));
        expect(await allStorage(page)).not.toContain('correct horse');

        // The test host's shell restarts the program by loading the page again.
        await page.evaluate(() => ((window as unknown as { beforeRestart?: boolean }).beforeRestart = true));
        page.on('dialog', (dialog) => void dialog.accept());
        await page.getByPlaceholder('Enter a strong password').fill('wrong password');
        await queueDialogs(page, [archive]);
        await page.getByRole('button', { name: 'Restore Database File' }).click();
        await page.getByText(/^Decryption failed: /).waitFor();

        await page.getByPlaceholder('Enter a strong password').fill('correct horse');
        await queueDialogs(page, [archive]);
        const restarted = page.waitForEvent('load');
        await page.getByRole('button', { name: 'Restore Database File' }).click();
        await restarted;
        expect(await page.evaluate(() => (window as unknown as { beforeRestart?: boolean }).beforeRestart)).toBeUndefined();
        expect((await invoke<{ extensions: string[] }[]>(page, 'testhost:dialog|asked')).at(-1)?.extensions).toEqual([
            'enc',
        ]);
        expect(await allStorage(page)).not.toContain('correct horse');
        expect(session.browser.errors.join('\n')).not.toContain('correct horse');
    });
});

describe('general settings', () => {
    const session = hostAndBrowserPerTest();

    it('keeps the language over a reload, switches telemetry off and finds no update', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await openSettings(page, 'general');
        await page.getByRole('button', { name: /Check for Updates/ }).click();
        await page.getByRole('button', { name: /You're up to date/ }).waitFor();
        const telemetry = page.getByRole('switch', { name: 'Telemetry' });
        expect(await telemetry.getAttribute('aria-checked')).toBe('true');
        await telemetry.click();
        expect(await page.evaluate(() => localStorage.getItem('telemetry-enabled'))).toBe('false');

        await page.getByRole('combobox', { name: 'Language' }).selectOption('fr');
        await page.getByRole('heading', { name: 'Paramètres généraux' }).first().waitFor();
        await page.reload();
        await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
        await page.click('#activity--settings');
        await page.click('#settings--general');
        await page.getByRole('heading', { name: 'Paramètres généraux' }).first().waitFor();
        expect(await page.getByRole('combobox', { name: 'Langue' }).inputValue()).toBe('fr');
        expect(await page.getByRole('switch', { name: 'Télémétrie' }).getAttribute('aria-checked')).toBe('false');
    });
});
