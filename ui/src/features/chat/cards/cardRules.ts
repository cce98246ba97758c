// The pure rules behind the suggestion cards: which metadata rows show and what an update writes,
// how a character suggestion maps onto a profile, where a drafted chapter goes and what a story
// path card is called.
import type { BookMetadataFields, CharacterProfileFields } from '../../../lib/commandClient';
import type { Book, Node } from '../../../lib/records';
import type { Suggestion } from '../suggestions';

/** A text field of a suggestion, or '' when it is missing or not a text. */
export function text(suggestion: Suggestion | Record<string, unknown>, name: string): string {
    const value = suggestion[name];
    return typeof value === 'string' ? value : '';
}

// ---- metadata ----

const BOOK_FIELDS = {
    title: 'title',
    author: 'author',
    description: 'description',
    elevatorPitch: 'elevator_pitch',
    genre: 'genre',
    theme: 'theme',
    language: 'language',
    pointOfView: 'point_of_view',
    tense: 'tense',
} as const satisfies Record<string, keyof Book>;

type BookField = keyof typeof BOOK_FIELDS;

function currentValue(book: Book, key: string): unknown {
    return key in BOOK_FIELDS ? book[BOOK_FIELDS[key as BookField]] : undefined;
}

function isEmptyValue(value: unknown): boolean {
    return value === '' || value === null || value === undefined || value === false || value === 0;
}

export interface MetadataRow {
    key: string;
    label: string;
    current: string | null;
    suggested: string;
}

/** "elevatorPitch" reads "elevator Pitch": a space before every capital. */
export function metadataLabel(key: string): string {
    let label = '';
    for (const char of key) label += char >= 'A' && char <= 'Z' ? ` ${char}` : char;
    return label.trim();
}

/** The rows a metadata card shows: every suggested key that is not empty and differs from the book. */
export function metadataRows(suggestion: Suggestion, book: Book): MetadataRow[] {
    const rows: MetadataRow[] = [];
    for (const [key, value] of Object.entries(suggestion)) {
        if (key === 'type' || isEmptyValue(value)) continue;
        const current = currentValue(book, key);
        if (value === current) continue;
        rows.push({
            key,
            label: metadataLabel(key),
            current: isEmptyValue(current) ? null : String(current),
            suggested: typeof value === 'string' ? value : JSON.stringify(value),
        });
    }
    return rows;
}

/**
 * What "Update Metadata" writes: a book field takes the suggested text when the card shows a row for
 * it, and keeps its current value otherwise, so an empty or null suggestion never clears a field.
 * The project type is never touched.
 */
export function metadataUpdate(suggestion: Suggestion, book: Book): BookMetadataFields {
    const pick = (key: BookField): string | null => {
        const value = suggestion[key];
        return typeof value === 'string' && value.trim() !== '' ? value : book[BOOK_FIELDS[key]];
    };
    return {
        title: pick('title') ?? book.title,
        author: pick('author'),
        description: pick('description'),
        elevatorPitch: pick('elevatorPitch'),
        genre: pick('genre'),
        theme: pick('theme'),
        projectType: book.project_type,
        language: pick('language'),
        pointOfView: pick('pointOfView'),
        tense: pick('tense'),
    };
}

// ---- characters ----

const sameName = (a: string, b: string) => a.trim().toLowerCase() === b.trim().toLowerCase();

/** The character a suggestion updates: the one open in the characters view, else a listed one of that name. */
export function characterTarget(
    name: string,
    activeCharacter: Pick<Node, 'id' | 'title'> | null | undefined,
    characters: readonly { id: string; title: string }[],
): string | null {
    if (activeCharacter && sameName(activeCharacter.title, name)) return activeCharacter.id;
    return characters.find((c) => sameName(c.title, name))?.id ?? null;
}

/**
 * The profile fields a character suggestion writes; an empty value is left out so the stored one
 * stays. A new character takes the description for a missing personality and appearance, an
 * existing one for a missing appearance only.
 */
export function characterProfileFields(suggestion: Suggestion, isNew: boolean): CharacterProfileFields {
    const description = text(suggestion, 'description');
    const orAbsent = (value: string) => (value === '' ? undefined : value);
    const personality = text(suggestion, 'personality');
    return {
        goals: orAbsent(text(suggestion, 'goals')),
        personality: orAbsent(isNew ? personality || description : personality),
        appearance: orAbsent(text(suggestion, 'appearance') || description),
        allies: orAbsent(text(suggestion, 'allies')),
        enemies: orAbsent(text(suggestion, 'enemies')),
    };
}

// ---- story paths ----

/** A drafted chapter goes after the last chapter: the largest chapter index (at least 0) plus 1000. */
export function draftOrderIndex(nodes: readonly Pick<Node, 'type' | 'order_index'>[]): number {
    let largest = 0;
    for (const node of nodes) if (node.type === 'chapter' && node.order_index > largest) largest = node.order_index;
    return largest + 1000;
}

export function escapeHtml(value: string): string {
    return value.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;');
}

function trimmedText(value: unknown): string {
    return typeof value === 'string' ? value.trim() : '';
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
    return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The longest text among the suggestion's fields (and those of its object fields, one level down)
 * that is not empty and is not the title; the first found wins a tie.
 */
export function pickLongestText(suggestion: Suggestion, title: string): string | null {
    let best: string | null = null;
    const consider = (value: unknown) => {
        const candidate = trimmedText(value);
        if (candidate !== '' && candidate !== title && (best === null || candidate.length > best.length)) best = candidate;
    };
    for (const [key, value] of Object.entries(suggestion)) {
        if (key === 'type') continue;
        if (isPlainObject(value)) for (const inner of Object.values(value)) consider(inner);
        else consider(value);
    }
    return best;
}

export const UNTITLED_PATH = 'Untitled Story Path';
export const DEFAULT_PATH_DESCRIPTION = 'Draft generated from story brainstorm suggestion.';

function nested(suggestion: Suggestion, key: string): unknown {
    const path = suggestion.story_path_suggestion;
    return isPlainObject(path) ? path[key] : undefined;
}

function firstText(...values: unknown[]): string {
    for (const value of values) {
        const found = trimmedText(value);
        if (found) return found;
    }
    return '';
}

/** The heading of a story path card: its own title, the nested one, else the path or suggestion text. */
export function storyPathTitle(suggestion: Suggestion): string {
    const path = suggestion.story_path_suggestion;
    return (
        firstText(suggestion.title, nested(suggestion, 'title'), typeof path === 'string' ? path : suggestion.suggestion) ||
        UNTITLED_PATH
    );
}

export function storyPathDescription(suggestion: Suggestion, title: string): string {
    const path = suggestion.story_path_suggestion;
    return (
        firstText(
            suggestion.description,
            nested(suggestion, 'description'),
            typeof path === 'string' ? path : suggestion.suggestion,
        ) ||
        pickLongestText(suggestion, title) ||
        DEFAULT_PATH_DESCRIPTION
    );
}

/** The host a source link names, without a leading "www."; '' for an address that is no URL. */
export function hostName(url: string): string {
    try {
        return new URL(url).hostname.replace('www.', '');
    } catch {
        return '';
    }
}
