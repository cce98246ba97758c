import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { toast } from 'sonner';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { installFakeBridge } from '../test/fakeBridge';
import { book, renderApp } from '../test/renderApp';
import { changeLanguage } from '../translations/i18n';
import { isAINotConfiguredError, showAINotConfiguredNotice } from './aiErrors';
import { ConfirmDialog } from './ConfirmDialog';
import { afterProjectCreated, frameActions, initialFrameState, refreshActiveBook, useFrameStore } from './frameStore';
import { Modal } from './Modal';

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
        expect(useFrameStore.getState().selectedNode).toBeNull();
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

        act(() => useFrameStore.setState({ selectedNode: { id: 'n' } as never }));
        fireEvent.click(screen.getByRole('tab', { name: 'Help' }));
        expect(screen.getByRole('heading', { name: 'Keyboard Shortcuts' })).toBeInTheDocument();
        expect(useFrameStore.getState().selectedNode).toBeNull();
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
        expect(useFrameStore.getState()).toMatchObject({ activeView: 'settings', settingsCategory: 'ai' });
        await waitFor(() => expect(screen.queryByText('Go to Settings')).toBeNull());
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
    beforeEach(() => useFrameStore.setState(initialFrameState(), true));
    afterEach(() => vi.useRealTimers());

    it('clears what belonged to the former book but keeps the research filter', () => {
        vi.useFakeTimers();
        useFrameStore.setState({
            activeBook: SAMPLE,
            selectedNode: { id: 'n' } as never,
            selectedTimelineEvent: { id: 'e' } as never,
            researchCards: [{ id: 'c' } as never],
            selectedResearchCardId: 'c',
            researchStatusFilter: 'canon',
            refresh: { chat: 2, research: 5, character: 1, timeline: 1, setting: 3 },
        });
        const treeKey = useFrameStore.getState().treeKey;
        frameActions.openBook(OLDER);
        expect(useFrameStore.getState()).toMatchObject({
            activeBook: OLDER,
            selectedNode: null,
            selectedTimelineEvent: null,
            researchCards: [],
            selectedResearchCardId: null,
            researchStatusFilter: 'canon',
            refresh: { chat: 0, research: 0, character: 0, timeline: 0, setting: 0 },
        });
        vi.advanceTimersByTime(100);
        expect(useFrameStore.getState().treeKey).toBe(treeKey + 1);
    });

    it('makes the wizard\'s new project, the most recently updated book, the active one', async () => {
        vi.useFakeTimers();
        const created = book('b-created', 'Space Opera');
        installFakeBridge({ get_books: () => [created, SAMPLE] });
        useFrameStore.setState({ activeBook: SAMPLE, selectedNode: { id: 'n' } as never, wizardOpen: true });
        await afterProjectCreated();
        expect(useFrameStore.getState()).toMatchObject({ activeBook: created, selectedNode: null, wizardOpen: false });
        vi.advanceTimersByTime(100);
        expect(useFrameStore.getState().treeKey).toBe(1);
    });

    it('refreshes the active book from the list and keeps it when it is gone', async () => {
        const renamed = { ...SAMPLE, title: 'The Lighthouse' };
        const bridge = installFakeBridge({ get_books: () => [OLDER, renamed] });
        useFrameStore.setState({ activeBook: SAMPLE });
        await refreshActiveBook();
        expect(useFrameStore.getState().activeBook).toEqual(renamed);
        bridge.on('get_books', () => [OLDER]);
        await refreshActiveBook();
        expect(useFrameStore.getState().activeBook).toEqual(renamed);
    });

    it('closes the character chat when the selected node changes', () => {
        frameActions.selectNode({ id: 'hero' } as never);
        frameActions.openCharacterChat('hero', 'Ada');
        frameActions.selectNode({ id: 'hero' } as never);
        expect(useFrameStore.getState().characterChat.isOpen).toBe(true);
        frameActions.selectNode({ id: 'villain' } as never);
        expect(useFrameStore.getState().characterChat.isOpen).toBe(false);
    });
});

describe('shared dialogs', () => {
    it('gives a confirm dialog default buttons and lets the backdrop cancel', () => {
        const onClose = vi.fn();
        const onConfirm = vi.fn();
        render(<ConfirmDialog isOpen onClose={onClose} onConfirm={onConfirm} title="Delete?" message="Gone for good." />);
        expect(screen.getByRole('button', { name: 'Cancel' })).toBeInTheDocument();
        fireEvent.click(screen.getByTestId('confirm-backdrop'));
        expect(onClose).toHaveBeenCalledTimes(1);
        expect(onConfirm).not.toHaveBeenCalled();
        fireEvent.click(screen.getByRole('button', { name: 'Confirm' }));
        expect(onConfirm).toHaveBeenCalledTimes(1);
        expect(onClose).toHaveBeenCalledTimes(2);
    });

    it('keeps the focus inside a modal and gives it back when it closes', async () => {
        function Harness() {
            const [open, setOpen] = useState(false);
            return (
                <>
                    <button onClick={() => setOpen(true)}>Open</button>
                    <Modal isOpen={open} onClose={() => setOpen(false)} title="Details">
                        <input aria-label="Name" />
                        <button>Save</button>
                    </Modal>
                </>
            );
        }
        render(<Harness />);
        const opener = screen.getByRole('button', { name: 'Open' });
        opener.focus();
        fireEvent.click(opener);
        const close = screen.getByRole('button', { name: 'Close' });
        await waitFor(() => expect(close).toHaveFocus());
        expect(screen.getByRole('dialog', { name: 'Details' })).toBeInTheDocument();

        const save = screen.getByRole('button', { name: 'Save' });
        save.focus();
        fireEvent.keyDown(document, { key: 'Tab' });
        expect(close).toHaveFocus();
        fireEvent.keyDown(document, { key: 'Tab', shiftKey: true });
        expect(save).toHaveFocus();

        fireEvent.keyDown(document, { key: 'Escape' });
        expect(opener).toHaveFocus();
        await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    });
});
