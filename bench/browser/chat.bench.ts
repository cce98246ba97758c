// The assistant panel in Chromium against the test host, with the model at velmora-fakes: how long a
// streamed piece of a 20,000-character reply takes to paint, how long a 500-message conversation
// with cards takes to show, how long keystrokes in its input take to paint, and how long reading a
// 200 KB reply for its suggestions takes. Prints its figures; run by `make bench`. Functions sent to
// the page use its own globals only (the page's `performance`, never an imported one).

import { openBrowser, startFakes, startHost, streamed, useModel } from '../../ui/e2e/harness';
import { parseSuggestions } from '../../ui/src/features/chat/suggestions';
import { slowKeys, watchSlowKeys } from './keystrokes';
import { streamPaints, watchStreamPaints } from './streamPaints';
import { percentile } from './stats';

const REPLY_CHARS = 20_000;
const PIECE_CHARS = 50;
const MESSAGES = 500;
const KEYSTROKES = 100;

const ms = (value: number) => `${value.toFixed(1)} ms`;

/** A reply of about 200 KB: prose, then a fenced list of suggestions of every kind. */
function longReply(): string {
    const prose = 'The tide turned slowly while the harbour slept and the watchmen counted ships. '.repeat(700);
    const suggestions = [];
    for (let i = 0; suggestions.length < 700; i++) {
        suggestions.push({ type: 'character_suggestion', name: `Sailor ${i}`, role: 'Crew', personality: 'Quiet and stubborn '.repeat(4) });
        suggestions.push({ type: 'timeline_suggestion', title: `Storm ${i}`, date: `Year ${i}`, description: 'Waves over the wall. '.repeat(4) });
    }
    return `${prose}\n\n\`\`\`json\n${JSON.stringify(suggestions, null, 2)}\n\`\`\`\n\nTell me which to keep.`;
}

/** Braces and type keys without an end: the worst shape for the cut of the shown text. */
function adversarialReply(): string {
    return `${'{"type": "x" [ '.repeat(12_000)}}${' ```'.repeat(2_000)}`;
}

function timeParse(content: string, metadata: string | null): { median: number; p95: number; cards: number } {
    const times: number[] = [];
    let cards = 0;
    for (let run = 0; run < 40; run++) {
        const started = performance.now();
        cards = parseSuggestions({ content, metadata }).suggestions.length;
        times.push(performance.now() - started);
    }
    return { median: percentile(times, 0.5), p95: percentile(times, 0.95), cards };
}

describe('assistant panel', () => {
    it('reads a 200 KB reply', () => {
        // The second reply's card comes from its metadata, so its whole text is cut for the shown text.
        for (const [name, reply, metadata] of [
            ['prose and a fenced list of suggestions', longReply(), null],
            ['braces, type keys and fences without end', adversarialReply(), '{"type": "lore_suggestion", "title": "x"}'],
        ] as const) {
            const { median, p95, cards } = timeParse(reply, metadata);
            console.log(
                `chat: parseSuggestions on ${(reply.length / 1000).toFixed(0)} KB (${name}, ${cards} cards): median ${ms(median)}, p95 ${ms(p95)}`,
            );
        }
    });

    it('streams a long reply and opens a long conversation', async () => {
        const host = await startHost();
        const browser = await openBrowser();
        const { fakes, stop } = await startFakes(['openai']);
        const { page } = browser;
        try {
            await page.goto(host.url);
            await useModel(page, fakes.openai!);
            await page.locator('#chat-input').waitFor();

            // Streaming: from a piece's arrival in the page to the frame after it. Once as a model writes
            // (a piece every 10 ms, faster than any model), once as a burst of all 400 pieces at once,
            // which the test host's event stream hands the page in one task.
            const pieces: string[] = [];
            for (let at = 0; at < REPLY_CHARS; at += PIECE_CHARS) pieces.push(`word${at % 7} `.repeat(PIECE_CHARS / 6).slice(0, PIECE_CHARS - 1) + (at % 1000 === 0 ? '\n\n' : ' '));
            await watchStreamPaints(page);
            for (const [name, interval] of [['a piece every 10 ms', 10], ['all pieces in one burst', 0]] as const) {
                await fakes.openai!.script('POST', '/v1/chat/completions', [{ ...streamed(pieces), piece_ms: interval }]);
                await page.evaluate(() => void ((window as unknown as { __pieces: number[] }).__pieces = []));
                const started = Date.now();
                await page.locator('#chat-input').fill('Write the long chapter');
                await page.locator('#chat-input').press('Enter');
                await page.locator('.chat-message .chat-bubble').last().getByText(/word/).first().waitFor();
                await page.waitForFunction(() => !document.querySelector('.chat-author .is-spinning'), undefined, { timeout: 120_000 });
                const streamMs = Date.now() - started;
                const paints = await streamPaints(page);
                console.log(
                    `chat: ${REPLY_CHARS.toLocaleString('en')}-character reply in ${pieces.length} pieces, ${name}: piece to paint median ${ms(percentile(paints, 0.5))}, ` +
                        `p95 ${ms(percentile(paints, 0.95))}; whole turn ${streamMs} ms`,
                );
            }

            // A conversation of 500 messages, every tenth reply with cards.
            await page.evaluate(async (count) => {
                const bridge = window.__VELMORA_BRIDGE__!;
                const books = (await bridge.invoke('get_books', {})) as { id: string }[];
                const conversationId = await bridge.invoke('create_book_conversation', { bookId: books[0]!.id });
                const card = { type: 'lore_suggestion', title: 'Harbour', type_category: 'Location', details: 'Old stones' };
                for (let i = 0; i < count; i++) {
                    const assistant = i % 2 === 1;
                    const content = assistant
                        ? `Reply ${i} with **bold** and a list:\n\n- one\n- two\n\n${i % 20 === 1 ? '```json\n' + JSON.stringify(card) + '\n```' : 'No cards.'}`
                        : `Question ${i}?`;
                    await bridge.invoke('add_book_chat_message', { conversationId, role: assistant ? 'assistant' : 'user', content });
                }
            }, MESSAGES);
            // Timed from the request of the panel's code (the page's own start-up included), and from the
            // panel's first request for the conversation.
            const opens: number[] = [];
            const loads: number[] = [];
            for (let round = 0; round < 3; round++) {
                await page.reload();
                await page.getByText(`Reply ${MESSAGES - 1} with`).waitFor({ timeout: 60_000 });
                const [open, load] = await page.evaluate(() => {
                    const now = performance.now();
                    const entries = performance.getEntriesByType('resource');
                    const chat = entries.find((e) => e.name.includes('AIChatPanel'));
                    const conversation = entries.find((e) => e.name.includes('get_book_conversations'));
                    return [now - (chat ? chat.startTime : 0), now - (conversation ? conversation.startTime : 0)];
                });
                opens.push(open!);
                loads.push(load!);
            }
            const firstCount = await page.locator('.chat-message').count();
            // The older messages come in batches after the newest: type once all of them are in.
            await page.waitForFunction((all) => document.querySelectorAll('.chat-message').length >= all, MESSAGES, { timeout: 60_000 });
            const count = await page.locator('.chat-message').count();

            await watchSlowKeys(page);
            await page.locator('#chat-input').click();
            for (let i = 0; i < KEYSTROKES; i++) await page.keyboard.type(i % 8 === 7 ? ' ' : 'x', { delay: 30 });
            await page.waitForTimeout(1000);
            const slow = await slowKeys(page);
            const keys = [...new Array(KEYSTROKES - slow.length).fill(8), ...slow];
            console.log(
                `chat: ${MESSAGES}-message conversation: its newest message shown ${ms(percentile(opens, 0.5))} after the panel's code was asked for, ` +
                    `${ms(percentile(loads, 0.5))} after the panel asked for the conversation ` +
                    `(median of 3 loads; ${firstCount} messages in the page then, the rest in batches after)`,
            );
            console.log(
                `chat: keystroke to paint in the input beside ${count} messages: median ${percentile(keys, 0.5) <= 16 ? '< 16 ms' : ms(percentile(keys, 0.5))}, ${slow.length} of ${KEYSTROKES} over 16 ms`,
            );
        } finally {
            await stop();
            await browser.close();
            await host.stop();
        }
    });
});
