import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { toast } from 'sonner';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import { isAINotConfiguredError, showAINotConfiguredNotice } from '../features/ai';
import { changeLanguage } from '../lib/translations/i18n';
import { initialWorkspace, refreshActiveBook, useWorkspace, workspaceActions } from '../lib/workspace';
import { installFakeBridge } from '../test/fakeBridge';
import { book, renderApp } from '../test/renderApp';
import { notifyChange } from '../lib/changes';

const SAMPLE = book('b-sample', 'The Lighthouse Keeper');
const OLDER = book('b-older', 'Older Draft');

function title() {
    return screen.getByTestId('active-book-title');
}

describe('start-up', () => {
    beforeEach(() => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
    });

    it('opens the most recently updated book', async () => {
        renderApp({ get_books: () => [SAMPLE, OLDER] });
        await waitFor(() => expect(title()).toHaveTextContent('The Lighthouse Keeper'));
    });

    it('creates and opens "My First Novel" by "Me" when there is no book', async () => {
        const created = book('b-new', 'My First Novel', { author: 'Me' });
        let books: unknown[] = [];
        const { bridge } = renderApp({
            get_books: () => books,
            create_book: (args) => {
                books = [created];
                return created.id;
                void args;
            },
        });
        await waitFor(() => expect(title()).toHaveTextContent('My First Novel'));
        expect(bridge.callsOf('create_book')).toStrictEqual([{ title: 'My First Novel', author: 'Me' }]);
    });

    it.each([
        ['a failed read', () => { throw 'database is locked'; }, 'Failed to load books:'],
        ['no list at all', () => null, 'Fetched books is undefined'],
    ])('shows no book after %s', async (_name, getBooks, logged) => {
        const { bridge } = renderApp({ get_books: getBooks });
        await waitFor(() => expect(console.error).toHaveBeenCalledWith(logged, ...(logged.endsWith(':') ? ['database is locked'] : [])));
        expect(title()).toHaveTextContent('No Project Selected');
        expect(bridge.callsOf('create_book')).toEqual([]);
    });

    it('restores the stored view but no selection', async () => {
        localStorage.setItem('velmora_active_view', 'timeline');
        renderApp({ get_books: () => [SAMPLE] });
        expect(screen.getByRole('complementary', { name: 'timeline panel' })).toBeInTheDocument();
        expect(screen.getByRole('tab', { name: 'Timeline' })).toHaveAttribute('aria-selected', 'true');
        expect(useWorkspace.getState().selectedNode).toBeNull();
    });

    it('shows the error screen when a screen fails while rendering', async () => {
        // A malformed record (an object where the title's text belongs) breaks the top bar.
        renderApp({ get_books: () => [{ ...SAMPLE, title: { text: 'x' } }] });
        expect(await screen.findByText('Something went wrong')).toBeInTheDocument();
        expect(screen.getByRole('button', { name: 'Reload Application' })).toBeInTheDocument();
        expect(console.error).toHaveBeenCalledWith('Uncaught error:', expect.anything(), expect.anything());
    });
});

describe('views and panels', () => {
    it('labels the tabs for non-fiction and switches views, clearing the selection', async () => {
        renderApp({ get_books: () => [book('b-nf', 'Field Notes', { project_type: 'non-fiction' })] });
        await waitFor(() => expect(title()).toHaveTextContent('Field Notes'));
        for (const label of ['Project Info', 'Drafts', 'Figures', 'Context', 'Chronology', 'Research', 'Settings', 'Help'])
            expect(screen.getByRole('tab', { name: label })).toBeInTheDocument();

        act(() => useWorkspace.setState({ selectedNode: { id: 'n' } as never }));
        fireEvent.click(screen.getByRole('tab', { name: 'Help' }));
        expect(screen.getByRole('heading', { name: 'Keyboard Shortcuts' })).toBeInTheDocument();
        expect(useWorkspace.getState().selectedNode).toBeNull();
        expect(localStorage.getItem('velmora_active_view')).toBe('help');
    });

    it('changes theme at once and keeps it', async () => {
        renderApp({ get_books: () => [SAMPLE] });
        fireEvent.click(screen.getByRole('tab', { name: 'Settings' }));
        expect(screen.getByRole('heading', { name: 'Appearance Settings' })).toBeInTheDocument();
        fireEvent.click(screen.getByRole('button', { name: /Hacker/ }));
        expect(document.documentElement).toHaveAttribute('data-theme', 'hacker');
        expect(localStorage.getItem('velmora-theme')).toBe('hacker');
        expect(document.querySelector('.app')).toHaveClass('theme-effect-scanlines');
        expect(screen.getByRole('button', { name: /Hacker/ })).toHaveTextContent('Active');
        act(() => void toast('Saved'));
        await screen.findByText('Saved');
        expect(document.querySelector('[data-sonner-toaster]')).toHaveAttribute('data-sonner-theme', 'dark');
    });

    it('draws every screen again in a newly chosen language', async () => {
        renderApp({ get_books: () => [SAMPLE] });
        await act(() => changeLanguage('de'));
        expect(screen.getByRole('tab', { name: 'Zeitleiste' })).toBeInTheDocument();
        expect(screen.getByText('Kein Kapitel ausgewählt')).toBeInTheDocument();
        await act(() => changeLanguage('en'));
        expect(screen.getByRole('tab', { name: 'Timeline' })).toBeInTheDocument();
    });

    it('leads "Go to Settings" of the AI notice to the AI settings', async () => {
        renderApp({ get_books: () => [SAMPLE] });
        act(() => showAINotConfiguredNotice('No LLM provider configured. Please configure in settings.'));
        fireEvent.click(await screen.findByRole('button', { name: 'Go to Settings' }));
        expect(screen.getByRole('heading', { name: 'AI Assistant Settings' })).toBeInTheDocument();
        expect(useWorkspace.getState()).toMatchObject({ activeView: 'settings', settingsCategory: 'ai' });
        await waitFor(() => expect(screen.queryByText('Go to Settings')).toBeNull());
    });
});

describe('character chat in the right panel', () => {
    it('replaces the assistant while open and closes when the selection changes', async () => {
        const mara = { id: 'mara', title: 'Mara', type: 'character' } as never;
        renderApp({
            get_books: () => [SAMPLE],
            get_character_conversations: () => [],
            create_character_conversation: () => 'c1',
            get_conversation_messages: () => [],
        });
        const panel = screen.getByRole('complementary', { name: 'AI assistant' });
        act(() => {
            workspaceActions.changeView('characters');
            workspaceActions.selectNode(mara);
            workspaceActions.openCharacterChat({ characterId: 'mara', characterName: 'Mara' });
        });
        expect(within(panel).getByRole('heading', { name: 'Chat with Mara' })).toBeInTheDocument();
        // The same node chosen again keeps it; another node ends it.
        act(() => workspaceActions.selectNode(mara));
        expect(within(panel).getByRole('heading', { name: 'Chat with Mara' })).toBeInTheDocument();
        act(() => workspaceActions.selectNode({ id: 'tobin', title: 'Tobin', type: 'character' } as never));
        expect(within(panel).queryByRole('heading', { name: 'Chat with Mara' })).toBeNull();

        act(() => workspaceActions.openCharacterChat({ characterId: 'tobin', characterName: 'Tobin' }));
        fireEvent.click(within(panel).getByRole('button', { name: 'Close' }));
        expect(useWorkspace.getState().characterChat).toBeNull();
        act(() => workspaceActions.openCharacterChat({ characterId: 'tobin', characterName: 'Tobin' }));
        act(() => workspaceActions.changeView('chapters'));
        expect(useWorkspace.getState().characterChat).toBeNull();
    });
});

describe('the assistant across views', () => {
    it('reads its conversation again only when the chat counter moves or the book changes', async () => {
        const reads: unknown[] = [];
        const { bridge } = renderApp({
            get_books: () => [SAMPLE, OLDER],
            get_nodes_by_type: () => [],
            get_timeline_events: () => [],
            get_book_conversations: ({ bookId }) => [{ id: `conv-${String(bookId)}`, book_id: bookId, created_at: '' }],
            get_book_conversation_messages: (args) => {
                reads.push(args.conversationId);
                return [{ id: 'm1', conversation_id: args.conversationId, role: 'user', content: 'Earlier words', created_at: '', metadata: null }];
            },
            get_character_conversations: () => [],
            create_character_conversation: () => 'cc1',
            get_conversation_messages: () => [],
        });
        const panel = screen.getByRole('complementary', { name: 'AI assistant' });
        await within(panel).findByText('Earlier words');
        expect(reads).toEqual(['conv-b-sample']);

        for (const tab of ['Characters', 'Timeline', 'Settings', 'Chapters']) fireEvent.click(screen.getByRole('tab', { name: tab }));
        // A character chat takes the panel's place until the view changes.
        act(() => {
            workspaceActions.changeView('characters');
            workspaceActions.selectNode({ id: 'mara', title: 'Mara', type: 'character' } as never);
            workspaceActions.openCharacterChat({ characterId: 'mara', characterName: 'Mara' });
        });
        expect(within(panel).getByText('Earlier words')).not.toBeVisible();
        act(() => workspaceActions.changeView('chapters'));
        expect(within(panel).getByText('Earlier words')).toBeVisible();
        await act(async () => new Promise((resolve) => setTimeout(resolve, 50)));
        expect(reads).toEqual(['conv-b-sample']);

        act(() => notifyChange('chat'));
        await waitFor(() => expect(reads).toEqual(['conv-b-sample', 'conv-b-sample']));
        act(() => workspaceActions.openBook(OLDER));
        await waitFor(() => expect(reads).toEqual(['conv-b-sample', 'conv-b-sample', 'conv-b-older']));
        expect(bridge.callsOf('get_book_conversations').map((args) => args.bookId)).toEqual(['b-sample', 'b-sample', 'b-older']);
    });
});

describe('AI-not-configured rule', () => {
    it.each([
        ['No LLM provider configured. Please configure in settings.', true],
        ['HTTP 403 Forbidden', true],
        ['401 Unauthorized', true],
        ['Invalid provider config: missing field', true],
        ['Connection refused', false],
        ['Configured wrongly', false],
    ])('%s → %s', (text, applies) => {
        expect(isAINotConfiguredError(text)).toBe(applies);
    });
});

describe('opening another book', () => {
    beforeEach(() => useWorkspace.setState(initialWorkspace(), true));

    it('clears what belonged to the former book', () => {
        useWorkspace.setState({ activeBook: SAMPLE, selectedNode: { id: 'n' } as never });
        workspaceActions.openBook(OLDER);
        expect(useWorkspace.getState()).toMatchObject({ activeBook: OLDER, selectedNode: null });
    });

    it('refreshes the active book from the list and keeps it when it is gone', async () => {
        const renamed = { ...SAMPLE, title: 'The Lighthouse' };
        const bridge = installFakeBridge({ get_books: () => [OLDER, renamed] });
        useWorkspace.setState({ activeBook: SAMPLE });
        await refreshActiveBook();
        expect(useWorkspace.getState().activeBook).toEqual(renamed);
        bridge.on('get_books', () => [OLDER]);
        await refreshActiveBook();
        expect(useWorkspace.getState().activeBook).toEqual(renamed);
    });
});
