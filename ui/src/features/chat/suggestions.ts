// Reading the suggestions a reply carries, and the keys under which applied ones are remembered.
// Replies are untrusted and can be long, so every scan here is a single pass over the text: no
// pattern that could backtrack.
import type { ChatMessage, ResearchSource } from '../../lib/records';

export type Suggestion = Record<string, unknown> & { type?: unknown };

export interface ParsedReply {
    /** The reply text as shown, without the JSON the cards were made from. */
    text: string;
    /** The elements to show a card for, in order; elements without a known type show nothing. */
    suggestions: Suggestion[];
}

type JsonValue = unknown;

const FENCE = '```';

function isObject(value: JsonValue): value is Record<string, unknown> {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isSpace(code: number): boolean {
    // The white space of a JavaScript pattern's \s that replies actually contain.
    return code === 32 || (code >= 9 && code <= 13) || code === 0xa0 || code === 0x2028 || code === 0x2029 || code === 0xfeff;
}

/** The first fenced block: where it starts and ends (closing fence included) and its trimmed body. */
export function firstFencedBlock(text: string): { start: number; end: number; body: string } | null {
    const start = text.indexOf(FENCE);
    if (start < 0) return null;
    let from = start + FENCE.length;
    if (text.startsWith('json', from)) from += 4;
    while (from < text.length && isSpace(text.charCodeAt(from))) from++;
    const close = text.indexOf(FENCE, from);
    if (close < 0) return null;
    let bodyEnd = close;
    while (bodyEnd > from && isSpace(text.charCodeAt(bodyEnd - 1))) bodyEnd--;
    return { start, end: close + FENCE.length, body: text.slice(from, bodyEnd) };
}

/**
 * From the earliest opening bracket that has a closing bracket of its kind after it to the last
 * such closing bracket; null when there is none.
 */
export function bracketStretch(text: string): string | null {
    const curly = text.indexOf('{');
    const square = text.indexOf('[');
    const curlyEnd = text.lastIndexOf('}');
    const squareEnd = text.lastIndexOf(']');
    const curlyOk = curly >= 0 && curlyEnd > curly;
    const squareOk = square >= 0 && squareEnd > square;
    if (curlyOk && (!squareOk || curly < square)) return text.slice(curly, curlyEnd + 1);
    if (squareOk) return text.slice(square, squareEnd + 1);
    return null;
}

/** The end of a `"type": "<value>"` key starting at `at`, or -1. */
function typeKeyEnd(text: string, at: number): number {
    let i = at + '"type"'.length;
    while (i < text.length && isSpace(text.charCodeAt(i))) i++;
    if (text[i] !== ':') return -1;
    i++;
    while (i < text.length && isSpace(text.charCodeAt(i))) i++;
    if (text[i] !== '"') return -1;
    const close = text.indexOf('"', i + 1);
    return close < 0 ? -1 : close + 1;
}

/**
 * Removes the first stretch that runs from a "{" over a quoted `type` key to the last "}" that no
 * fence follows (white space between allowed).
 */
export function withoutTypedObject(text: string): string {
    const open = text.indexOf('{');
    if (open < 0) return text;
    // The last "}" not followed by a fence: scanning back, remember whether a fence starts after it.
    let last = -1;
    let fenceAfter = false;
    for (let i = text.length - 1; i > open; i--) {
        const code = text.charCodeAt(i);
        if (code === 125 /* } */ && !fenceAfter) {
            last = i;
            break;
        }
        if (text.startsWith(FENCE, i)) fenceAfter = true;
        else if (!isSpace(code)) fenceAfter = false;
    }
    if (last < 0) return text;
    for (let at = text.indexOf('"type"', open + 1); at >= 0 && at < last; at = text.indexOf('"type"', at + 1)) {
        const end = typeKeyEnd(text, at);
        if (end < 0) continue;
        return end <= last ? text.slice(0, open) + text.slice(last + 1) : text;
    }
    return text;
}

function parseJson(source: string): JsonValue {
    return JSON.parse(source) as JsonValue;
}

/** The data a reply's text carries, unwrapped and classified; undefined when there is none. */
function dataFromText(text: string): JsonValue {
    const fenced = firstFencedBlock(text);
    const source = fenced ? fenced.body : bracketStretch(text);
    if (source === null) return undefined;
    let data: JsonValue;
    try {
        data = parseJson(source);
    } catch (error) {
        console.error('Failed to extract JSON from message:', error);
        return undefined;
    }
    if (!isObject(data) && !Array.isArray(data)) return undefined;
    if (isObject(data)) {
        const list = Object.values(data).find(Array.isArray);
        if (!list) return data;
        data = list;
    }
    return (data as JsonValue[]).map(classify);
}

/** Names the kind of an untyped list element the way the model tends to leave it out. */
function classify(element: JsonValue): JsonValue {
    if (!isObject(element) || 'type' in element) return element;
    const has = (key: string) => key in element;
    if (!has('title') && !has('name')) return element;
    if (has('story_path_suggestion') || has('suggestion') || (has('title') && has('description') && !has('date')))
        return { ...element, type: 'story_path_suggestion' };
    if (has('role') || has('personality')) return { ...element, type: 'character_suggestion' };
    return element;
}

function dataFromMetadata(metadata: string | null): JsonValue {
    if (!metadata) return undefined;
    try {
        const value = parseJson(metadata);
        if (Array.isArray(value) || (isObject(value) && 'type' in value)) return value;
    } catch (error) {
        console.error('Failed to parse msg.metadata:', error);
    }
    return undefined;
}

/** The shown text and the cards of an assistant message. */
export function parseSuggestions(message: Pick<ChatMessage, 'content' | 'metadata'>): ParsedReply {
    const content = message.content ?? '';
    let data = dataFromMetadata(message.metadata);
    if (data === undefined) data = dataFromText(content);
    if (data === undefined) return { text: content, suggestions: [] };

    const fenced = firstFencedBlock(content);
    const unfenced = fenced ? content.slice(0, fenced.start) + content.slice(fenced.end) : content;
    const text = withoutTypedObject(unfenced).trim();

    let list: JsonValue[] = Array.isArray(data) ? data : [data];
    const only = list.length === 1 ? list[0] : undefined;
    if (isObject(only) && only.type === 'timeline_suggestion' && Array.isArray(only.events)) {
        list = only.events.map((event: JsonValue) => ({ ...(isObject(event) ? event : {}), type: 'timeline_suggestion' }));
    }
    return { text, suggestions: list.filter(isObject) as Suggestion[] };
}

// ---- applied keys ----

export const SUGGESTION_TYPES = [
    'entity_extraction',
    'story_path_suggestion',
    'content_suggestion',
    'metadata_suggestion',
    'character_suggestion',
    'lore_suggestion',
    'timeline_suggestion',
] as const;

function field(suggestion: Suggestion, name: string): string {
    const value = suggestion[name];
    return value === undefined || value === null ? '' : String(value);
}

/** The key a suggestion is remembered under once applied; null for the entity card, which keeps none. */
export function suggestionKey(suggestion: Suggestion, messageId: string, bookId: string): string | null {
    switch (suggestion.type) {
        case 'story_path_suggestion':
            return `draft-${field(suggestion, 'title')}`;
        case 'content_suggestion':
            return `content-${field(suggestion, 'title') || 'untitled'}`;
        case 'metadata_suggestion':
            return `metadata-${bookId}`;
        case 'character_suggestion':
            return `${messageId}-character-${field(suggestion, 'name')}`;
        case 'lore_suggestion':
            return `lore-${field(suggestion, 'title')}`;
        case 'timeline_suggestion':
            return `timeline-${field(suggestion, 'title')}`;
        default:
            return null;
    }
}

function appliedList(metadata: string | null): string[] | null {
    if (!metadata) return null;
    try {
        const value = parseJson(metadata);
        if (isObject(value) && Array.isArray(value.appliedSuggestions))
            return value.appliedSuggestions.filter((k): k is string => typeof k === 'string');
    } catch (error) {
        console.error('Failed to parse message metadata:', error);
    }
    return null;
}

/** Every key applied under any message of the conversation. */
export function appliedKeysOf(messages: readonly Pick<ChatMessage, 'metadata'>[]): Set<string> {
    const keys = new Set<string>();
    for (const message of messages) for (const key of appliedList(message.metadata) ?? []) keys.add(key);
    return keys;
}

/**
 * The message's metadata with the key added to its applied list, as JSON text; null when the key is
 * already there. Unreadable metadata starts over as an empty object.
 */
export function metadataWithApplied(metadata: string | null, key: string): string | null {
    let object: Record<string, unknown> = {};
    if (metadata) {
        try {
            const value = parseJson(metadata);
            if (isObject(value)) object = value;
        } catch {
            console.error('Failed to parse existing metadata');
        }
    }
    const applied = Array.isArray(object.appliedSuggestions) ? object.appliedSuggestions : [];
    if (applied.includes(key)) return null;
    return JSON.stringify({ ...object, appliedSuggestions: [...applied, key] });
}

// ---- research turns ----

export const RESEARCH_PREFIX = "Based on the following research, answer the user's query: ";

/** The message a research turn sends: the question and one line per source. */
export function researchMessage(question: string, sources: readonly { title: string; summary: string }[]): string {
    const lines = sources.map((source) => `- ${source.title}: ${source.summary}`).join('\n');
    return `${RESEARCH_PREFIX}"${question}"\n\nResearch:\n${lines}`;
}

/** The question of a "/research" message (any letter case), or null for an ordinary one. */
export function researchQuestion(message: string): string | null {
    const prefix = '/research';
    if (!message.toLowerCase().startsWith(prefix)) return null;
    // The prefix counts only with white space after it; "/research" alone asks about itself.
    let at = prefix.length;
    while (at < message.length && isSpace(message.charCodeAt(at))) at++;
    return at > prefix.length ? message.slice(at) : message;
}

export type ShownMessage = ChatMessage & { query?: string; sources?: ResearchSource[] };

/**
 * After a turn: stored research messages show only their question, and the answers that follow carry
 * it as their query (for the research cards).
 */
export function withResearchQueries(messages: readonly ChatMessage[]): ShownMessage[] {
    let question: string | null = null;
    return messages.map((message) => {
        if (message.role === 'user') {
            question = null;
            if (message.content.startsWith(`${RESEARCH_PREFIX}"`)) {
                const firstLineEnd = message.content.indexOf('\n');
                const line = firstLineEnd < 0 ? message.content : message.content.slice(0, firstLineEnd);
                const open = RESEARCH_PREFIX.length;
                const close = line.lastIndexOf('"');
                question = close > open ? line.slice(open + 1, close) : '';
                return { ...message, content: question };
            }
            return message;
        }
        return question !== null && message.role === 'assistant' ? { ...message, query: question } : message;
    });
}
