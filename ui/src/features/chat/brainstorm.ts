// The story brainstorm: the chapters summarised in order (a summary is made again only when the
// chapter changed after it), passages from the semantic index added, and the model asked for three
// ways the story could go on. The whole run holds the page's one stream slot, from the first
// summary to the end of the reply, so no other stream can start in between and feed its listeners.
//
//   wait for the slot → [slot taken, listeners on] → chapters (one at a time) → three searches (in
//   parallel) → request sent → tokens … → done (usage event, conversation read again)
//                                                   | error: one report (event payload or failure)
import { runAIStream, whenAIStreamFree, type StreamFailure } from '../../lib/aiStream';
import { errorText } from '../../lib/bridge';
import { api, bookChatApi } from '../../lib/commandClient';
import type { ChatMessage, Node } from '../../lib/records';
import { analytics } from '../../lib/telemetry/analytics';
import { providerKind, type ProviderKind } from '../../lib/telemetry/providerKind';
import { brainstormInstructions } from './instructions';
import { parseStoredTime } from './storedTime';

export const BRAINSTORM_REQUEST = 'Analyze the story and suggest possible future paths.';
export const BRAINSTORM_ENTRY_ID = 'temp-user-brainstorm';
/** A model of the cloud service: sent only when the cloud service is the provider. */
export const BRAINSTORM_CLOUD_MODEL = 'velmora-brainstorm';
export const SUMMARY_INSTRUCTION =
    'Summarize this chapter in 2-3 concise sentences focusing on key plot points and character developments.';
export const SUMMARY_SOURCE_CHARS = 15000;
export const FALLBACK_SUMMARY_CHARS = 200;
/** Chapters this short are listed with what they have, never summarised. */
export const SUMMARY_MIN_CHARS = 100;
export const PASSAGE_QUERIES = ['Key timeline events', 'Major character arcs', 'Setting details'] as const;
export const PASSAGES_PER_QUERY = 3;

export type BrainstormStep = { kind: 'analyzing' } | { kind: 'reading'; title: string } | { kind: 'searching' } | { kind: 'asking' };

/** The first `count` characters (code points, so no pair of a surrogate is split). */
function head(text: string, count: number): string {
    if (text.length <= count) return text;
    let end = 0;
    for (let seen = 0; seen < count && end < text.length; seen++) {
        const code = text.charCodeAt(end);
        end += code >= 0xd800 && code <= 0xdbff && end + 1 < text.length ? 2 : 1;
    }
    return text.slice(0, end);
}

function longerThan(text: string, count: number): boolean {
    if (text.length <= count) return false;
    return head(text, count).length < text.length;
}

/** Whether the brainstorm must summarise the chapter anew before it uses its summary. */
export function needsSummary(chapter: Pick<Node, 'content' | 'summary' | 'last_summarized_at' | 'updated_at'>): boolean {
    if (!longerThan((chapter.content ?? '').trim(), SUMMARY_MIN_CHARS)) return false;
    if (!chapter.summary || !chapter.last_summarized_at) return true;
    const updated = parseStoredTime(chapter.updated_at);
    const summarised = parseStoredTime(chapter.last_summarized_at);
    return updated !== null && summarised !== null && updated.getTime() > summarised.getTime();
}

/** The book's chapters from every part of the tree, by order index; equal indexes keep their order. */
export function chaptersInOrder(nodes: readonly Node[]): Node[] {
    return nodes
        .map((node, position) => ({ node, position }))
        .filter(({ node }) => node.type === 'chapter')
        .sort((a, b) => a.node.order_index - b.node.order_index || a.position - b.position)
        .map(({ node }) => node);
}

/** The passages of the three searches in order, each text once. */
export function distinctPassages(results: readonly (readonly string[])[]): string[] {
    return [...new Set(results.flat())];
}

async function chapterSummary(bookId: string, chapter: Node, onStep: (step: BrainstormStep) => void): Promise<string> {
    const stored = chapter.summary ?? '';
    if (!needsSummary(chapter)) return stored;
    const content = chapter.content ?? '';
    onStep({ kind: 'reading', title: chapter.title });
    let summary: string;
    try {
        summary = await api.aiRewriteSelection({
            bookId,
            nodeId: chapter.id,
            selectedText: head(content, SUMMARY_SOURCE_CHARS),
            instruction: SUMMARY_INSTRUCTION,
            textBefore: '',
            textAfter: '',
        });
    } catch (error) {
        console.error(`Failed to summarize chapter ${chapter.title}`, errorText(error));
        return `${head(content, FALLBACK_SUMMARY_CHARS)}...`;
    }
    if (summary) {
        try {
            await api.updateNodeSummary(chapter.id, summary);
        } catch (error) {
            // The summary still serves this brainstorm; the next one makes it again.
            console.error(`Failed to store the summary of chapter ${chapter.title}`, errorText(error));
        }
    }
    return summary;
}

/** "STORY SUMMARY SO FAR:" with every chapter's summary, then the passages the index finds. */
export async function storySummary(bookId: string, onStep: (step: BrainstormStep) => void): Promise<string> {
    let text = 'STORY SUMMARY SO FAR:\n\n';
    for (const chapter of chaptersInOrder(await api.getNodes(bookId))) {
        const summary = await chapterSummary(bookId, chapter, onStep);
        text += `Chapter: ${chapter.title}\nSummary: ${summary || 'No summary available.'}\n\n`;
    }
    onStep({ kind: 'searching' });
    try {
        const results = await Promise.all(PASSAGE_QUERIES.map((query) => api.searchVectorStore(bookId, query, PASSAGES_PER_QUERY)));
        const passages = distinctPassages(results);
        if (passages.length > 0) text += `\n\nRELEVANT DETAILS FROM DATABASE:\n${passages.join('\n\n')}\n\n`;
    } catch (error) {
        console.error('RAG retrieval failed for brainstorm:', errorText(error));
    }
    return text;
}

export interface BrainstormRun {
    bookId: string;
    conversationId: string;
    activeNodeId: string | null;
    onStep: (step: BrainstormStep) => void;
    /** The request is about to go: its temporary entry joins the messages. */
    onRequest: (entry: ChatMessage) => void;
    onToken: (piece: string) => void;
    onDone: () => void;
    onError: (message: string, failure: StreamFailure) => void;
}

/**
 * Runs one brainstorm once the page's stream slot is free; resolves when it has been started (its
 * end arrives through `onDone` or `onError`). `cancelled` is asked while it waits for the slot.
 */
export async function runBrainstorm(run: BrainstormRun, cancelled: () => boolean = () => false): Promise<boolean> {
    for (;;) {
        await whenAIStreamFree();
        if (cancelled()) return false;
        let kind: ProviderKind = 'byok';
        const send = async () => {
            run.onStep({ kind: 'analyzing' });
            const summary = await storySummary(run.bookId, run.onStep);
            // A failed read of the provider counts as one of the user's own: no cloud model then.
            const provider = await api.getLLMProvider().catch(() => null);
            kind = providerKind(provider);
            run.onStep({ kind: 'asking' });
            run.onRequest({
                id: BRAINSTORM_ENTRY_ID,
                conversation_id: run.conversationId,
                role: 'user',
                content: BRAINSTORM_REQUEST,
                created_at: new Date().toISOString(),
                metadata: null,
            });
            return bookChatApi.sendMessageStream({
                conversationId: run.conversationId,
                bookId: run.bookId,
                userMessage: BRAINSTORM_REQUEST,
                systemPrompt: brainstormInstructions(summary),
                modelOverride: provider?.type === 'Cloud' ? BRAINSTORM_CLOUD_MODEL : undefined,
                nodeId: run.activeNodeId ?? undefined,
            });
        };
        const handle = await runAIStream(send, {
            onToken: run.onToken,
            onDone: () => {
                analytics.trackAIPossiblePaths(kind);
                run.onDone();
            },
            onError: (message, failure) => {
                if (failure === 'call') console.error('Brainstorming failed:', message);
                run.onError(message, failure);
            },
        });
        // Another screen took the slot between the wait and the start: wait for it again.
        if (handle) return true;
    }
}
