import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { nextChapterIndex } from '../features/tree';
import { useWorkspace } from '../lib/workspace';
import { book, renderApp } from '../test/renderApp';
import { shortcutAction, type GlobalShortcutHandlers } from './useGlobalShortcuts';
import { recordChanges } from '../test/changes';

const SAMPLE = book('b-1', 'The Lighthouse Keeper');

describe('global shortcuts', () => {
    const names = [
        'onCreateChapter',
        'onDeleteChapter',
        'onRenameChapter',
        'onNextChapter',
        'onPrevChapter',
        'onJumpToChapter',
        'onOpenSettings',
        'onToggleFocusMode',
        'onShowShortcuts',
        'onOpenSearch',
    ] as const;

    function press(init: KeyboardEventInit, target: HTMLElement = document.body, mac = false) {
        const handlers = Object.fromEntries(names.map((n) => [n, vi.fn()])) as unknown as Record<
            (typeof names)[number],
            ReturnType<typeof vi.fn>
        >;
        const event = new KeyboardEvent('keydown', init);
        Object.defineProperty(event, 'target', { value: target });
        const action = shortcutAction(event, handlers as GlobalShortcutHandlers, mac);
        action?.run();
        const called = names.filter((n) => handlers[n].mock.calls.length > 0);
        return { called, stops: action?.stops ?? null, handlers };
    }

    const editor = document.createElement('div');
    editor.setAttribute('contenteditable', 'true');
    const input = document.createElement('input');

    it.each([
        ['Ctrl+N', { ctrlKey: true, key: 'n', code: 'KeyN' }, document.body, ['onCreateChapter'], true],
        ['Ctrl+Shift+N', { ctrlKey: true, shiftKey: true, key: 'N', code: 'KeyN' }, document.body, [], null],
        ['Ctrl+,', { ctrlKey: true, key: ',', code: 'Comma' }, editor, ['onOpenSettings'], true],
        ['Ctrl+Shift+F', { ctrlKey: true, shiftKey: true, key: 'F', code: 'KeyF' }, editor, ['onToggleFocusMode'], true],
        ['Ctrl+F', { ctrlKey: true, key: 'f', code: 'KeyF' }, editor, [], null],
        ['Ctrl+?', { ctrlKey: true, shiftKey: true, key: '?', code: 'Slash' }, document.body, ['onShowShortcuts'], true],
        ['Ctrl+K in the editor', { ctrlKey: true, key: 'k', code: 'KeyK' }, editor, ['onOpenSearch'], true],
        ['Ctrl+Alt+K in the editor', { ctrlKey: true, altKey: true, key: 'k', code: 'KeyK' }, editor, [], null],
        ['Ctrl+P', { ctrlKey: true, key: 'p', code: 'KeyP' }, document.body, ['onOpenSearch'], true],
        ['Ctrl+W outside text', { ctrlKey: true, key: 'w', code: 'KeyW' }, document.body, ['onDeleteChapter'], false],
        ['Ctrl+W in the editor', { ctrlKey: true, key: 'w', code: 'KeyW' }, editor, [], null],
        ['F2 in an input', { key: 'F2', code: 'F2' }, input, [], null],
        ['F2', { key: 'F2', code: 'F2' }, document.body, ['onRenameChapter'], false],
        ['Ctrl+Down', { ctrlKey: true, key: 'ArrowDown', code: 'ArrowDown' }, document.body, ['onNextChapter'], false],
        ['Ctrl+Up', { ctrlKey: true, key: 'ArrowUp', code: 'ArrowUp' }, document.body, ['onPrevChapter'], false],
        ['Ctrl+Shift+3', { ctrlKey: true, shiftKey: true, key: '#', code: 'Digit3' }, document.body, [], null],
        ['N alone', { key: 'n', code: 'KeyN' }, document.body, [], null],
    ] as const)('%s', (_name, init, target, called, stops) => {
        const result = press(init, target);
        expect(result.called).toEqual(called);
        expect(result.stops).toBe(stops);
    });

    it('jumps by position and uses Command on macOS', () => {
        const jump = press({ ctrlKey: true, key: '3', code: 'Digit3' });
        expect(jump.handlers.onJumpToChapter).toHaveBeenCalledWith(2);
        expect(press({ ctrlKey: true, key: 'n', code: 'KeyN' }, document.body, true).called).toEqual([]);
        expect(press({ metaKey: true, key: 'n', code: 'KeyN' }, document.body, true).called).toEqual(['onCreateChapter']);
    });
});

describe('frame keys and panels', () => {
    beforeEach(() => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
    });
    afterEach(() => vi.useRealTimers());

    it('creates a top-level chapter after the last node with Ctrl+N and not with Ctrl+Shift+N', async () => {
        const heard = recordChanges();
        const { bridge } = renderApp({
            get_books: () => [SAMPLE],
            get_nodes: () => [{ type: 'chapter', order_index: 4 }, { type: 'scene', order_index: 7 }, { type: 'folder', order_index: null }],
            create_node: () => 'n-new',
        });
        await waitFor(() => expect(useWorkspace.getState().activeBook).not.toBeNull());
        fireEvent.keyDown(window, { key: 'N', code: 'KeyN', ctrlKey: true, shiftKey: true });
        fireEvent.keyDown(window, { key: 'n', code: 'KeyN', ctrlKey: true });
        await waitFor(() => expect(heard).toEqual(['nodes']));
        expect(bridge.callsOf('create_node')).toStrictEqual([
            { bookId: 'b-1', type: 'chapter', title: 'New Chapter', orderIndex: 8 },
        ]);
        expect(nextChapterIndex([])).toBe(0);
    });

    it('reports a chapter that cannot be made without a book', async () => {
        const { bridge } = renderApp({ get_books: () => { throw 'database is locked'; } });
        fireEvent.keyDown(window, { key: 'n', code: 'KeyN', ctrlKey: true });
        expect(await screen.findByText('No active book found. Please refresh the app.')).toBeInTheDocument();
        expect(bridge.callsOf('get_nodes')).toEqual([]);
    });

    it('toggles focus mode by key in a view without the focus button', async () => {
        localStorage.setItem('velmora_active_view', 'timeline');
        renderApp({ get_books: () => [SAMPLE] });
        expect(screen.queryByRole('button', { name: /Focus Mode/ })).toBeNull();
        const leftPanel = screen.getByRole('complementary', { name: 'timeline panel' });
        expect(leftPanel).toHaveStyle({ width: '256px' });
        fireEvent.keyDown(window, { key: 'F', code: 'KeyF', ctrlKey: true, shiftKey: true });
        expect(leftPanel).toHaveStyle({ width: '0px' });
        expect(screen.getByRole('complementary', { name: 'AI assistant' })).toHaveStyle({ width: '0px' });
        fireEvent.keyDown(window, { key: 'F', code: 'KeyF', ctrlKey: true, shiftKey: true });
        expect(leftPanel).toHaveStyle({ width: '256px' });
    });

    it('shows the focus button in the chapters view with its tooltip', () => {
        renderApp({ get_books: () => [SAMPLE] });
        const button = screen.getByRole('button', { name: 'Focus Mode' });
        expect(button).toHaveAttribute('title', 'Enter Focus Mode');
        fireEvent.click(button);
        expect(button).toHaveAttribute('title', 'Exit Focus Mode');
    });

    it('switches to the chapters view for the manuscript search and keeps the open node there', () => {
        localStorage.setItem('velmora_active_view', 'characters');
        renderApp({ get_books: () => [SAMPLE] });
        fireEvent.keyDown(window, { key: 'k', code: 'KeyK', ctrlKey: true });
        expect(useWorkspace.getState().activeView).toBe('chapters');
        act(() => useWorkspace.setState({ selectedNode: { id: 'n' } as never }));
        fireEvent.keyDown(window, { key: 'p', code: 'KeyP', ctrlKey: true });
        expect(useWorkspace.getState().selectedNode).toEqual({ id: 'n' });
    });

    it('opens the settings dialog at Appearance every time', () => {
        renderApp({ get_books: () => [SAMPLE] });
        const dialogNav = () => screen.getByRole('dialog', { name: 'Settings' });
        fireEvent.keyDown(window, { key: ',', code: 'Comma', ctrlKey: true });
        expect(dialogNav().querySelector('#settings--appearance')).toHaveAttribute('aria-current', 'page');
        fireEvent.click(dialogNav().querySelector('#settings--general') as HTMLElement);
        expect(dialogNav().querySelector('#settings--general')).toHaveAttribute('aria-current', 'page');
        fireEvent.click(screen.getByRole('button', { name: 'Close' }));
        expect(screen.queryByRole('dialog', { name: 'Settings' })).toBeNull();

        fireEvent.keyDown(window, { key: ',', code: 'Comma', ctrlKey: true });
        expect(dialogNav().querySelector('#settings--appearance')).toHaveAttribute('aria-current', 'page');
    });

    it('opens the shortcuts dialog with Ctrl+/; a click beside it leaves it open, its button closes it', () => {
        renderApp({ get_books: () => [SAMPLE] });
        fireEvent.keyDown(window, { key: '/', code: 'Slash', ctrlKey: true });
        const dialog = screen.getByRole('dialog', { name: 'Keyboard Shortcuts' });
        expect(dialog).toHaveTextContent('Rewrite selection');
        fireEvent.click(dialog);
        expect(screen.getByRole('dialog', { name: 'Keyboard Shortcuts' })).toBeInTheDocument();
        fireEvent.click(screen.getByRole('button', { name: 'Close' }));
        expect(screen.queryByRole('dialog', { name: 'Keyboard Shortcuts' })).toBeNull();
    });

    it.each([
        ['Keyboard Shortcuts', () => fireEvent.keyDown(window, { key: '/', code: 'Slash', ctrlKey: true })],
        ['Settings', () => fireEvent.keyDown(window, { key: ',', code: 'Comma', ctrlKey: true })],
        ['Report Inappropriate AI Content', () => fireEvent.click(screen.getByRole('button', { name: 'Report Inappropriate AI Content' }))],
    ])('closes the %s dialog with Escape and gives the focus back', (name, open) => {
        renderApp({ get_books: () => [SAMPLE] });
        const opener = screen.getByRole('tab', { name: 'Help' });
        opener.focus();
        open();
        expect(screen.getByRole('dialog', { name })).toContainElement(document.activeElement as HTMLElement);
        fireEvent.keyDown(document.activeElement as HTMLElement, { key: 'Escape' });
        expect(screen.queryByRole('dialog', { name })).toBeNull();
        expect(opener).toHaveFocus();
    });
});

describe('panel widths', () => {
    it.each([
        ['900', '600px'],
        ['150', '200px'],
        ['wide', '256px'],
        [null, '256px'],
    ])('a stored left width of %s starts at %s', (stored, width) => {
        if (stored !== null) localStorage.setItem('velmora_left_sidebar_width', stored);
        renderApp({ get_books: () => [SAMPLE] });
        expect(screen.getByRole('complementary', { name: 'chapters panel' })).toHaveStyle({ width });
    });

    it('follows a drag of the right handle, within its bounds, and stores each width', () => {
        renderApp({ get_books: () => [SAMPLE] });
        const panel = screen.getByRole('complementary', { name: 'AI assistant' });
        const handle = panel.querySelector('[role="separator"]') as HTMLElement;

        fireEvent.mouseDown(handle, { clientX: 1000 });
        expect(document.body.style.cursor).toBe('col-resize');
        fireEvent.mouseMove(document, { clientX: 900 });
        expect(panel).toHaveStyle({ width: '420px' });
        expect(localStorage.getItem('velmora_right_sidebar_width')).toBe('420');
        fireEvent.mouseMove(document, { clientX: 500 });
        expect(panel).toHaveStyle({ width: '600px' });
        fireEvent.mouseUp(document);
        expect(document.body.style.cursor).toBe('');

        fireEvent.mouseMove(document, { clientX: 1000 });
        expect(panel).toHaveStyle({ width: '600px' });
    });
});
