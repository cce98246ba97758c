import { describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';

// Aliased: the rules of hooks would read the harness's useModel as a React hook.
import { hostAndBrowserPerTest, needs, startFakes, streamed, useModel as setPageModel, type Fake, type FakeReply } from './harness';

const COMPLETIONS = '/v1/chat/completions';

/** One command through the page's bridge; `book` in the arguments stands for the first book's id. */
async function invoke<T>(page: Page, command: string, args: Record<string, unknown> = {}): Promise<T> {
    await page.waitForFunction(() => Boolean(window.__VELMORA_BRIDGE__));
    return page.evaluate(
        async ({ command, args }) => {
            const bridge = window.__VELMORA_BRIDGE__!;
            const books = (await bridge.invoke('get_books', {})) as { id: string }[];
            const filled = Object.fromEntries(Object.entries(args).map(([k, v]) => [k, v === 'book' ? books[0]!.id : v]));
            return bridge.invoke(command, filled);
        },
        { command, args },
    ) as Promise<T>;
}

async function withModel(page: Page, body: (model: Fake) => Promise<void>) {
    const { fakes, stop } = await startFakes(['openai']);
    try {
        await setPageModel(page, fakes.openai!);
        await body(fakes.openai!);
    } finally {
        await stop();
    }
}

/** An OpenAI-style answer in one piece, for requests that do not stream. */
function whole(content: string): FakeReply {
    return {
        content_type: 'application/json',
        pieces: [JSON.stringify({ choices: [{ message: { role: 'assistant', content } }] })],
    };
}

async function completions(model: Fake) {
    return (await model.requests()).filter((r) => r.path === COMPLETIONS).map((r) => JSON.parse(r.body));
}

/** The character chat of "Mara", opened from her profile. */
async function openChat(page: Page) {
    await invoke(page, 'create_character', { bookId: 'book', title: 'Mara' });
    await page.reload();
    await page.getByRole('tab', { name: 'Characters' }).click();
    await page.getByRole('treeitem', { name: 'Mara' }).click();
    await page.getByRole('button', { name: 'Chat with Character' }).click();
    const chat = page.getByRole('region', { name: 'Chat with Mara' });
    await chat.getByText('No messages yet. Say hello to Mara!').waitFor();
    return chat;
}

async function say(page: Page, text: string) {
    const input = page.getByRole('textbox', { name: 'Message Mara...' });
    await expect.poll(() => input.isEnabled()).toBe(true);
    await input.fill(text);
    await input.press('Enter');
}

const CHAT_COMMANDS = ['send_character_message_stream', 'create_character_conversation', 'create_character'];

describe('the character chat against the real backend', () => {
    const session = hostAndBrowserPerTest();

    it('answers in character, and makes and deletes conversations', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, CHAT_COMMANDS);
        const chat = await openChat(page);
        await withModel(page, async (model) => {
            await model.script('POST', COMPLETIONS, [streamed(['Well met, ', 'traveller.'])]);
            await say(page, 'Hello, Mara.');
            await chat.getByText('Well met, traveller.').waitFor();
            await expect.poll(() => chat.getByText('Mara is typing...').count()).toBe(0);
            expect(JSON.stringify((await completions(model))[0])).toContain('Hello, Mara.');
        });

        // A new conversation starts empty; deleting it brings the first one back.
        const pickerButton = chat.locator('.character-chat-picker-button');
        await pickerButton.click();
        await chat.getByRole('button', { name: 'New Conversation' }).click();
        await chat.getByText('No messages yet. Say hello to Mara!').waitFor();
        await pickerButton.click();
        const rows = chat.getByRole('group', { name: 'Conversations' }).getByRole('listitem');
        await expect.poll(() => rows.count()).toBe(2);
        await rows.first().getByRole('button', { name: /^Delete/ }).click();
        await chat.getByText('Well met, traveller.').waitFor();
        await expect.poll(() => rows.count()).toBe(1);
        const [mara] = await invoke<{ id: string }[]>(page, 'get_nodes_by_type', { bookId: 'book', nodeType: 'character' });
        expect(await invoke<unknown[]>(page, 'get_character_conversations', { characterId: mara!.id })).toHaveLength(1);
    });

    it('shows a failed reply with the backend’s message and keeps the author’s', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, CHAT_COMMANDS);
        const chat = await openChat(page);
        await withModel(page, async (model) => {
            const refused = { error: { message: 'The model is overloaded', type: 'server_error' } };
            await model.script('POST', COMPLETIONS, [
                { status: 500, content_type: 'application/json', pieces: [JSON.stringify(refused)] },
            ]);
            await say(page, 'Are you there?');
            await page.locator('[data-sonner-toast]', { hasText: 'The model is overloaded' }).waitFor();
            await expect.poll(() => chat.getByText('Mara is typing...').count()).toBe(0);
            await chat.getByText('Are you there?').waitFor();
            expect(await chat.locator('.character-chat-bubble').count()).toBe(1);
        });
    });
});

const PATHS = JSON.stringify({
    paths: [
        { title: 'The Lighthouse', description: 'Mara climbs the tower at dusk.' },
        { title: 'The Wreck', description: 'A ship is lost off the point.' },
    ],
});

describe('the story brainstorm against the real backend', () => {
    const session = hostAndBrowserPerTest();

    it('sends no model override to an OpenAI-compatible provider, shows story paths, and summarises only what changed', async () => {
        const { page } = session.browser;
        await page.goto(session.host.url);
        await needs(page, ['send_editor_message_stream', 'search_vector_store', 'ai_rewrite_selection', 'update_node_summary']);
        const chapter = { bookId: 'book', parentId: null, type: 'chapter' };
        const harbour = `<p>${'The ship came in under a grey sky and nobody on the quay said a word. '.repeat(3)}</p>`;
        await invoke(page, 'create_node', { ...chapter, title: 'Harbour', orderIndex: 1, content: harbour });
        await invoke(page, 'create_node', { ...chapter, title: 'Interlude', orderIndex: 2, content: '<p>Rain.</p>' });
        await page.reload();
        const panel = page.getByRole('complementary', { name: 'AI assistant' });
        await withModel(page, async (model) => {
            await model.script('POST', COMPLETIONS, [whole('They land at dawn.'), streamed([PATHS.slice(0, 40), PATHS.slice(40)])]);
            await page.getByRole('button', { name: 'Story Brainstorm' }).click();
            await panel.getByRole('heading', { name: 'The Lighthouse' }).waitFor();
            await panel.getByRole('heading', { name: 'The Wreck' }).waitFor();

            const [summary, brainstorm] = await completions(model);
            expect(JSON.stringify(summary)).toContain('Summarize this chapter');
            expect(brainstorm.model).toBe('scripted');
            const asked = JSON.stringify(brainstorm);
            expect(asked).not.toContain('velmora-brainstorm');
            expect(asked).toContain('Chapter: Harbour\\nSummary: They land at dawn.');
            expect(asked).toContain('Chapter: Interlude\\nSummary: No summary available.');
            const nodes = await invoke<{ title: string; summary: string | null }[]>(page, 'get_nodes', { bookId: 'book' });
            expect(nodes.find((n) => n.title === 'Harbour')?.summary).toBe('They land at dawn.');

            // Leaving and entering again brainstorms again, with the stored summary and no summary call.
            await model.script('POST', COMPLETIONS, [streamed([PATHS])]);
            await page.getByRole('tab', { name: 'Chapters' }).click();
            await page.getByRole('button', { name: 'Story Brainstorm' }).click();
            await expect.poll(async () => (await completions(model)).length).toBe(3);
            await expect.poll(() => panel.getByRole('heading', { name: 'The Lighthouse' }).count()).toBe(2);
            expect(JSON.stringify((await completions(model))[2])).toContain('Summary: They land at dawn.');
        });
    });
});
