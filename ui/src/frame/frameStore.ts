// The interface-wide state of the frame: the active book and view, the selections within them and
// the counters by which screens ask each other to reload. Screens read and change it here.
import { create } from 'zustand';

import { errorText } from '../lib/bridge';
import { api } from '../lib/commandClient';
import { discardPendingSaves } from '../lib/pendingSaves';
import type { Book, Node, ResearchCard, TimelineEvent } from '../lib/records';
import {
    ACTIVE_VIEW_STORAGE_KEY,
    DEFAULT_VIEW,
    type HelpCategory,
    type SettingsCategory,
    type SummarySection,
    type ViewId,
} from './views';

export const TREE_RELOAD_DELAY_MS = 100;
export const FIRST_BOOK = { title: 'My First Novel', author: 'Me' };

export interface RefreshCounters {
    chat: number;
    research: number;
    character: number;
    timeline: number;
    setting: number;
}

export interface CharacterChat {
    isOpen: boolean;
    characterId: string | null;
    characterName: string | null;
}

export interface FrameState {
    activeView: string;
    activeBook: Book | null;
    selectedNode: Node | null;
    selectedTimelineEvent: TimelineEvent | null;
    summarySection: SummarySection | string;
    settingsCategory: SettingsCategory | string;
    helpCategory: HelpCategory | string;
    focusMode: boolean;
    shortcutsOpen: boolean;
    projectManagerOpen: boolean;
    wizardOpen: boolean;
    characterChat: CharacterChat;
    refresh: RefreshCounters;
    /** Raised to reload the manuscript tree and the panels that follow it. */
    treeKey: number;
    /** Raised to ask the manuscript panel to open its search. */
    searchRequest: number;
    researchCards: ResearchCard[];
    researchLoading: boolean;
    selectedResearchCardId: string | null;
    researchStatusFilter: string;
}

const ZERO_COUNTERS: RefreshCounters = { chat: 0, research: 0, character: 0, timeline: 0, setting: 0 };
const CLOSED_CHAT: CharacterChat = { isOpen: false, characterId: null, characterName: null };

export function initialFrameState(): FrameState {
    return {
        activeView: localStorage.getItem(ACTIVE_VIEW_STORAGE_KEY) ?? DEFAULT_VIEW,
        activeBook: null,
        selectedNode: null,
        selectedTimelineEvent: null,
        summarySection: 'details',
        settingsCategory: 'appearance',
        helpCategory: 'shortcuts',
        focusMode: false,
        shortcutsOpen: false,
        projectManagerOpen: false,
        wizardOpen: false,
        characterChat: CLOSED_CHAT,
        refresh: ZERO_COUNTERS,
        treeKey: 0,
        searchRequest: 0,
        researchCards: [],
        researchLoading: false,
        selectedResearchCardId: null,
        researchStatusFilter: 'all',
    };
}

export const useFrameStore = create<FrameState>()(() => initialFrameState());

const set = useFrameStore.setState;
const get = useFrameStore.getState;

export const frameActions = {
    /** From the side panels: the selection belongs to the view that is left. */
    changeView(view: ViewId | string): void {
        set({ activeView: view, selectedNode: null });
    },
    /** The window event "open-ai-settings" and the notice's "Go to Settings". */
    openAISettings(): void {
        set({ activeView: 'settings', settingsCategory: 'ai' });
    },
    /** The character chat belongs to the node it was opened from. */
    selectNode(node: Node | null): void {
        const changed = get().selectedNode?.id !== node?.id;
        set(changed ? { selectedNode: node, characterChat: CLOSED_CHAT } : { selectedNode: node });
    },
    /** A deleted subtree takes the open node, and any unsaved text of its nodes, with it. */
    nodesDeleted(ids: ReadonlySet<string>): void {
        discardPendingSaves(ids);
        const open = get().selectedNode;
        if (open && ids.has(open.id)) frameActions.selectNode(null);
    },
    openCharacterChat(characterId: string, characterName: string): void {
        set({ characterChat: { isOpen: true, characterId, characterName } });
    },
    closeCharacterChat(): void {
        set({ characterChat: CLOSED_CHAT });
    },
    toggleFocusMode(): void {
        set({ focusMode: !get().focusMode });
    },
    refreshTree(): void {
        set({ treeKey: get().treeKey + 1 });
    },
    requestSearch(): void {
        set({ searchRequest: get().searchRequest + 1 });
    },
    raise(counter: keyof RefreshCounters): void {
        const refresh = get().refresh;
        set({ refresh: { ...refresh, [counter]: refresh[counter] + 1 } });
    },
    /** A research card added by the assistant: the board reloads on a fresh value. */
    researchAdded(): void {
        set({ refresh: { ...get().refresh, research: Date.now() } });
    },
    /** Opening another book: nothing selected in the former book survives. */
    openBook(book: Book): void {
        set({
            activeBook: book,
            selectedNode: null,
            selectedTimelineEvent: null,
            researchCards: [],
            selectedResearchCardId: null,
            refresh: ZERO_COUNTERS,
            characterChat: CLOSED_CHAT,
        });
        setTimeout(frameActions.refreshTree, TREE_RELOAD_DELAY_MS);
    },
};

/**
 * Start-up: the books, newest first; an empty library gets its first book, and the first of the
 * list becomes the active book unless one already is.
 */
export async function loadBooks(): Promise<void> {
    try {
        let books = await api.getBooks();
        if (!Array.isArray(books)) {
            console.error('Fetched books is undefined');
            return;
        }
        if (books.length === 0) {
            await api.createBook(FIRST_BOOK.title, FIRST_BOOK.author);
            books = await api.getBooks();
        }
        const first = Array.isArray(books) ? books[0] : undefined;
        if (first && !get().activeBook) set({ activeBook: first });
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

/** The wizard's new project is the most recently updated book. */
export async function afterProjectCreated(): Promise<void> {
    set({ wizardOpen: false });
    try {
        const books = await api.getBooks();
        const newest = books[0];
        if (newest) {
            set({ activeBook: newest, selectedNode: null });
            setTimeout(frameActions.refreshTree, TREE_RELOAD_DELAY_MS);
        }
    } catch (error) {
        console.error('Failed to load books after project creation:', errorText(error));
    }
}
