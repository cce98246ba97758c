import { act, render, screen, waitFor } from '@testing-library/react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { runAIStream } from '../../lib/aiStream';
import type { ChatMessage, Node, ProviderConfig } from '../../lib/records';
import { analytics } from '../../lib/telemetry/analytics';
import { installFakeBridge } from '../../test/fakeBridge';
import { deferred } from '../../test/deferred';
import { node } from '../../test/nodes';
import { needsSummary, runBrainstorm, type BrainstormRun, type BrainstormStep } from './brainstorm';
import { brainstormInstructions } from './instructions';
import { useStoryBrainstorm, type BrainstormHost } from './useStoryBrainstorm';

const LONG = 'x'.repeat(101);
const tick = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('when a chapter is summarised again', () => {
    const at = (day: number) => `2026-01-0${day} 10:00:00`;
    it.each([
        ['100 characters, never summarised', { content: ` ${'y'.repeat(100)} ` }, false],
        ['101 characters, never summarised', { content: LONG }, true],
        ['101 letters of two units each', { content: '😀'.repeat(60) }, false],
        ['a summary without a time', { content: LONG, summary: 'S' }, true],
        ['a time without a summary', { content: LONG, last_summarized_at: at(1) }, true],
        ['edited after its summary', { content: LONG, summary: 'S', last_summarized_at: at(1), updated_at: at(2) }, true],
        ['summarised after its edit', { content: LONG, summary: 'S', last_summarized_at: at(2), updated_at: at(1) }, false],
        ['summarised with no edit time', { content: LONG, summary: 'S', last_summarized_at: at(1), updated_at: null }, false],
    ])('%s', (_name, fields, expected) => {
        expect(needsSummary(node('n', null, 0, fields as Partial<Node>))).toBe(expected);
    });
});

/** A book of four chapters (one stale, one fresh, one short, one whose summary fails) and a note. */
function brainstormBackend(provider: ProviderConfig | null) {
    let inFlight = 0;
    let mostAtOnce = 0;
    const answer = deferred<string>();
    const chapters = [
        node('stale', null, 2, { title: 'Storm', content: `<p>${LONG}</p>`, summary: 'old', last_summarized_at: '2026-01-01 10:00:00', updated_at: '2026-01-02 10:00:00' }),
        node('note', null, 0, { type: 'note', title: 'Ideas', content: LONG }),
        node('fresh', 'part', 1, { title: 'Harbour', content: LONG, summary: 'They land.', last_summarized_at: '2026-01-02 10:00:00', updated_at: '2026-01-01 10:00:00' }),
        node('short', null, 2, { title: 'Interlude', content: 'Rain.' }),
        node('broken', null, 3, { title: 'Night', content: `${'z'.repeat(250)}` }),
    ];
    const bridge = installFakeBridge({
        get_nodes: () => chapters,
        ai_rewrite_selection: async (args) => {
            inFlight += 1;
            mostAtOnce = Math.max(mostAtOnce, inFlight);
            await tick();
            inFlight -= 1;
            if (args.nodeId === 'broken') throw 'model timed out';
            return `${args.nodeId} anew`;
        },
        update_node_summary: () => null,
        search_vector_store: (args) =>
            ({ 'Key timeline events': ['p1', 'p2'], 'Major character arcs': ['p2', 'p3'], 'Setting details': [] })[
                args.query as string
            ],
        get_llm_provider: () => provider,
        send_editor_message_stream: () => answer.promise,
    });
    return { bridge, answer, mostAtOnce: () => mostAtOnce };
}

function run(overrides: Partial<BrainstormRun> = {}) {
    const steps: BrainstormStep[] = [];
    const entries: ChatMessage[] = [];
    const callbacks = {
        onStep: (step: BrainstormStep) => steps.push(step),
        onRequest: (entry: ChatMessage) => entries.push(entry),
        onToken: vi.fn(),
        onDone: vi.fn(),
        onError: vi.fn(),
    };
    const started = runBrainstorm({ bookId: 'b1', conversationId: 'conv', activeNodeId: null, ...callbacks, ...overrides });
    return { steps, entries, started, ...callbacks };
}

const EXPECTED_SUMMARY = `STORY SUMMARY SO FAR:

Chapter: Harbour
Summary: They land.

Chapter: Storm
Summary: stale anew

Chapter: Interlude
Summary: No summary available.

Chapter: Night
Summary: ${'z'.repeat(200)}...



RELEVANT DETAILS FROM DATABASE:
p1

p2

p3

`;

describe('the story brainstorm', () => {
    beforeEach(() => {
        vi.restoreAllMocks();
        vi.spyOn(console, 'error').mockImplementation(() => {});
    });

    it.each([
        ['an OpenAI-compatible provider: no model override', { type: 'OpenAICompatible', api_key: 'k', base_url: 'http://127.0.0.1:9/v1', model: 'm' }, undefined, 'byok'],
        ['the cloud service: its brainstorm model', { type: 'Cloud', model: 'velmora-standard' }, 'velmora-brainstorm', 'velmora_cloud'],
    ] as const)('with %s', async (_name, provider, override, kind) => {
        const paths = vi.spyOn(analytics, 'trackAIPossiblePaths');
        const backend = brainstormBackend(provider as ProviderConfig);
        const r = run();
        await waitFor(() => expect(backend.bridge.callsOf('send_editor_message_stream')).toHaveLength(1));

        // Chapters in order of their index, equal ones as listed; only the stale one stored anew.
        expect(backend.bridge.callsOf('ai_rewrite_selection').map((a) => a.nodeId)).toEqual(['stale', 'broken']);
        expect(backend.bridge.callsOf('ai_rewrite_selection')[0]).toEqual({
            bookId: 'b1',
            nodeId: 'stale',
            selectedText: `<p>${LONG}</p>`,
            instruction: 'Summarize this chapter in 2-3 concise sentences focusing on key plot points and character developments.',
            textBefore: '',
            textAfter: '',
        });
        expect(backend.mostAtOnce()).toBe(1);
        expect(backend.bridge.callsOf('update_node_summary')).toEqual([{ nodeId: 'stale', summary: 'stale anew' }]);
        expect(backend.bridge.callsOf('search_vector_store')).toEqual([
            { bookId: 'b1', query: 'Key timeline events', limit: 3 },
            { bookId: 'b1', query: 'Major character arcs', limit: 3 },
            { bookId: 'b1', query: 'Setting details', limit: 3 },
        ]);
        const sent = backend.bridge.callsOf('send_editor_message_stream')[0]!;
        expect(sent).toMatchObject({
            conversationId: 'conv',
            bookId: 'b1',
            userMessage: 'Analyze the story and suggest possible future paths.',
            systemPrompt: brainstormInstructions(EXPECTED_SUMMARY),
        });
        expect(sent.modelOverride).toBe(override);
        expect(sent.nodeId).toBeUndefined();
        expect(r.steps).toEqual([
            { kind: 'analyzing' },
            { kind: 'reading', title: 'Storm' },
            { kind: 'reading', title: 'Night' },
            { kind: 'searching' },
            { kind: 'asking' },
        ]);
        expect(r.entries).toMatchObject([{ id: 'temp-user-brainstorm', role: 'user', conversation_id: 'conv' }]);

        backend.bridge.emit('ai-stream-token', '{"paths": []}');
        backend.bridge.emit('ai-stream-done');
        backend.answer.resolve('{"paths": []}');
        await tick();
        expect(r.onToken).toHaveBeenCalledExactlyOnceWith('{"paths": []}');
        expect(r.onDone).toHaveBeenCalledOnce();
        expect(r.onError).not.toHaveBeenCalled();
        expect(paths).toHaveBeenCalledExactlyOnceWith(kind);
    });

    it('goes on without passages when the index fails, and sends the active node', async () => {
        const backend = brainstormBackend(null);
        backend.bridge.on('get_nodes', () => []).on('search_vector_store', () => {
            throw 'index unavailable';
        });
        run({ activeNodeId: 'n7' });
        await waitFor(() => expect(backend.bridge.callsOf('send_editor_message_stream')).toHaveLength(1));
        expect(backend.bridge.callsOf('send_editor_message_stream')[0]).toMatchObject({
            systemPrompt: brainstormInstructions('STORY SUMMARY SO FAR:\n\n'),
            nodeId: 'n7',
        });
        backend.answer.resolve('');
    });

    it.each([
        ['the error event', 'event'],
        ['a failure before the stream', 'call'],
    ] as const)('reports one failure, from %s', async (_name, failure) => {
        const backend = brainstormBackend(null);
        if (failure === 'call')
            backend.bridge.on('get_nodes', () => {
                throw 'database is locked';
            });
        const r = run();
        if (failure === 'event') {
            await waitFor(() => expect(backend.bridge.callsOf('send_editor_message_stream')).toHaveLength(1));
            backend.bridge.emit('ai-stream-error', 'rate limited');
            backend.answer.reject('rate limited');
        }
        await waitFor(() => expect(r.onError).toHaveBeenCalled());
        await tick();
        expect(r.onError).toHaveBeenCalledExactlyOnceWith(failure === 'event' ? 'rate limited' : 'database is locked', failure);
        expect(r.onDone).not.toHaveBeenCalled();
    });
});

function Host({ view, host }: { view: string; host: BrainstormHost }) {
    const { running, status } = useStoryBrainstorm(view, host);
    return <p data-testid="state">{running ? `running: ${status ?? ''}` : 'idle'}</p>;
}

describe('starting the brainstorm', () => {
    let backend: ReturnType<typeof brainstormBackend>;
    let host: BrainstormHost;
    beforeEach(() => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        backend = brainstormBackend(null);
        backend.bridge.on('get_nodes', () => []);
        host = {
            bookId: 'b1',
            conversationId: null,
            loading: true,
            activeNodeId: null,
            addEntry: vi.fn(),
            addPiece: vi.fn(),
            resetStreamed: vi.fn(),
            reload: vi.fn(async () => {}),
        };
    });
    afterEach(() => vi.restoreAllMocks());

    const sends = () => backend.bridge.callsOf('send_editor_message_stream').length;
    const finishStream = async () => {
        await act(async () => {
            backend.bridge.emit('ai-stream-done');
            await tick();
        });
    };

    it('runs once per entry into the view, after the conversation has loaded', async () => {
        const view = render(<Host view="brainstorm" host={host} />);
        await act(tick);
        expect(sends()).toBe(0);
        host = { ...host, conversationId: 'conv', loading: false };
        view.rerender(<Host view="brainstorm" host={host} />);
        await waitFor(() => expect(sends()).toBe(1));
        expect(screen.getByTestId('state')).toHaveTextContent('running: Story Brainstorm');
        await finishStream();
        expect(host.reload).toHaveBeenCalledOnce();
        expect(screen.getByTestId('state')).toHaveTextContent('idle');

        // Staying, or a new conversation in the same visit, starts nothing more.
        view.rerender(<Host view="brainstorm" host={{ ...host, conversationId: 'other' }} />);
        await act(tick);
        expect(sends()).toBe(1);
        view.rerender(<Host view="chapters" host={host} />);
        view.rerender(<Host view="brainstorm" host={host} />);
        await waitFor(() => expect(sends()).toBe(2));
        await finishStream();
    });

    it('waits for a running stream to end before it starts', async () => {
        const other = deferred<string>();
        backend.bridge.on('ai_continue_writing_stream', () => other.promise);
        await runAIStream(() => backend.bridge.invoke('ai_continue_writing_stream', {}), {});
        render(<Host view="brainstorm" host={{ ...host, conversationId: 'conv', loading: false }} />);
        await act(tick);
        expect(backend.bridge.callsOf('get_nodes')).toHaveLength(0);
        await act(async () => {
            backend.bridge.emit('ai-stream-done');
            other.resolve('');
            await tick();
        });
        await waitFor(() => expect(sends()).toBe(1));
        await finishStream();
    });

    it('shows a failed stream as "Detailed analysis failed" and a failed call as its own title', async () => {
        const error = vi.spyOn(toast, 'error').mockImplementation(() => 0);
        const view = render(<Host view="brainstorm" host={{ ...host, conversationId: 'conv', loading: false }} />);
        await waitFor(() => expect(sends()).toBe(1));
        await act(async () => {
            backend.bridge.emit('ai-stream-error', 'rate limited');
            await tick();
        });
        expect(error).toHaveBeenCalledExactlyOnceWith('Detailed analysis failed: rate limited');

        backend.bridge.on('get_nodes', () => {
            throw 'database is locked';
        });
        view.rerender(<Host view="chapters" host={{ ...host, conversationId: 'conv', loading: false }} />);
        view.rerender(<Host view="brainstorm" host={{ ...host, conversationId: 'conv', loading: false }} />);
        await waitFor(() => expect(error).toHaveBeenCalledTimes(2));
        expect(error).toHaveBeenLastCalledWith('Failed to generate story paths', { description: 'database is locked' });
        expect(screen.getByTestId('state')).toHaveTextContent('idle');
    });
});

