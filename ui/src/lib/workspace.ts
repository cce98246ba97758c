// The state every screen shares: the active book, the active view and the node open in it, the
// settings, help and summary sections, focus mode and the open character chat. Screens read it here
// and change it only through the named actions below; each feature keeps the rest of its state with
// itself, and screens hear of each other's changes through lib/changes.ts.
import { create } from 'zustand';

import { errorText } from './bridge';
import { api } from './commandClient';
import { discardPendingSaves, replaceStoredBook } from './pendingSaves';
import type { Book, Node, TimelineEvent } from './records';
import { storedView, type HelpCategory, type SettingsCategory, type SummarySection, type ViewId } from './views';

export const FIRST_BOOK = { title: 'My First Novel', author: 'Me' };

export interface WorkspaceState {
    activeView: ViewId;
    activeBook: Book | null;
    selectedNode: Node | null;
    settingsCategory: SettingsCategory;
    helpCategory: HelpCategory;
    summarySection: SummarySection;
    focusMode: boolean;
    /** The character chat shown in the right panel instead of the assistant; it ends when the selection changes. */
    characterChat: CharacterChatTarget | null;
    /** The event open in the timeline view. */
    selectedEvent: TimelineEvent | null;
}

export interface CharacterChatTarget {
    characterId: string;
    characterName: string;
}

export function initialWorkspace(): WorkspaceState {
    return {
        activeView: storedView(),
        activeBook: null,
        selectedNode: null,
        settingsCategory: 'appearance',
        helpCategory: 'shortcuts',
        summarySection: 'details',
        focusMode: false,
        characterChat: null,
        selectedEvent: null,
    };
}

export const useWorkspace = create<WorkspaceState>()(() => initialWorkspace());

const set = useWorkspace.setState;
const get = useWorkspace.getState;

/** A new selection closes the character chat, which belongs to the node it was opened from. */
function selecting(node: Node | null): Pick<WorkspaceState, 'selectedNode'> & Partial<WorkspaceState> {
    return node?.id === get().selectedNode?.id ? { selectedNode: node } : { selectedNode: node, characterChat: null };
}

export const workspaceActions = {
    /** From the side panels: the selection belongs to the view that is left. */
    changeView(view: ViewId): void {
        set({ activeView: view, ...selecting(null) });
    },
    /** The guided tour: another view, keeping the selection (a scene it opened stays open). */
    showView(view: ViewId): void {
        set({ activeView: view });
    },
    selectSettingsCategory(category: SettingsCategory): void {
        set({ settingsCategory: category });
    },
    selectHelpCategory(category: HelpCategory): void {
        set({ helpCategory: category });
    },
    selectSummarySection(section: SummarySection): void {
        set({ summarySection: section });
    },
    /** The AI-not-configured notice's "Go to Settings". */
    openAISettings(): void {
        set({ activeView: 'settings', settingsCategory: 'ai' });
    },
    selectNode(node: Node | null): void {
        set(selecting(node));
    },
    /** A deleted subtree takes the open node, and any unsaved text of its nodes, with it. */
    nodesDeleted(ids: ReadonlySet<string>): void {
        discardPendingSaves(ids);
        const open = get().selectedNode;
        if (open && ids.has(open.id)) set(selecting(null));
    },
    toggleFocusMode(): void {
        set({ focusMode: !get().focusMode });
    },
    selectEvent(event: TimelineEvent | null): void {
        set({ selectedEvent: event });
    },
    /** The event was deleted: it can no longer stay open. */
    eventDeleted(id: string): void {
        if (get().selectedEvent?.id === id) set({ selectedEvent: null });
    },
    /** Opening another book: nothing selected in the former book survives. */
    openBook(book: Book): void {
        set({ activeBook: book, selectedNode: null, characterChat: null, selectedEvent: null });
    },
    openCharacterChat(target: CharacterChatTarget): void {
        set({ characterChat: { ...target } });
    },
    closeCharacterChat(): void {
        set({ characterChat: null });
    },
};

/**
 * The library's first book, newest first, after creating "My First Novel" by "Me" when the library is
 * empty; null when the backend answers no list at all.
 */
async function firstBookOrNew(): Promise<Book | null | undefined> {
    let books = await api.getBooks();
    if (!Array.isArray(books)) return null;
    if (books.length === 0) {
        await api.createBook(FIRST_BOOK.title, FIRST_BOOK.author);
        books = await api.getBooks();
    }
    return Array.isArray(books) ? books[0] : undefined;
}

/** Start-up: the first book of the list becomes the active book unless one already is. */
export async function loadBooks(): Promise<void> {
    try {
        const first = await firstBookOrNew();
        if (first === null) console.error('Fetched books is undefined');
        else if (first && !get().activeBook) set({ activeBook: first });
    } catch (error) {
        console.error('Failed to load books:', errorText(error));
    }
}

/**
 * After the new-project wizard: the new project becomes the active book. It is found by its id, since
 * update times count whole seconds and another book changed in the same second may come first.
 */
export async function openCreatedBook(bookId: string): Promise<void> {
    try {
        const books = await api.getBooks();
        const created = books.find((book) => book.id === bookId) ?? books[0];
        if (created) workspaceActions.openBook(created);
    } catch (error) {
        console.error('Failed to load books after project creation:', errorText(error));
    }
}

/**
 * A book was deleted. When it was the active one, the frame moves to the most recently updated book
 * that is left, or to a new first book as at start, so that no save is aimed at a book that is gone.
 */
export async function bookDeleted(bookId: string): Promise<void> {
    if (get().activeBook?.id !== bookId) return;
    const open = get().selectedNode;
    if (open) discardPendingSaves(new Set([open.id]));
    set({ activeBook: null, selectedNode: null });
    try {
        const next = await firstBookOrNew();
        if (next && !get().activeBook) workspaceActions.openBook(next);
    } catch (error) {
        console.error('Failed to load books:', errorText(error));
    }
}

/** After the book's details or an import changed it. */
export async function refreshActiveBook(): Promise<void> {
    const current = get().activeBook;
    if (!current) return;
    try {
        const fresh = (await api.getBooks()).find((book) => book.id === current.id);
        if (fresh) set({ activeBook: fresh });
    } catch (error) {
        console.error('Failed to refresh active book:', errorText(error));
    }
}

/**
 * Puts the book back as a checkpoint holds it. Every pending save is written first and none is sent
 * while the restore runs, nor after it: the caller reloads the page so that every view shows the
 * restored book.
 */
export function restoreSnapshot(snapshotId: string): Promise<void> {
    return replaceStoredBook(() => api.restoreProjectSnapshot(snapshotId));
}
