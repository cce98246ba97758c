import type { Editor as TiptapEditor } from '@tiptap/core';
import { act, fireEvent, render, screen } from '@testing-library/react';
import { useLayoutEffect } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { flushPendingSaves } from '../../lib/pendingSaves';
import { initialWorkspace, restoreSnapshot, useWorkspace, workspaceActions } from '../../lib/workspace';
import { bridgeReady, chapter, mountEditor, settle } from '../../test/editorHarness';
import { installFakeBridge } from '../../test/fakeBridge';
import { ChapterEditorView } from './ChapterEditorView';
import { Editor } from './Editor';
import { recovery } from './recovery';
import { changeSpy } from '../../test/changes';
import { applySuggestedText } from '../../lib/editorSuggestions';

// A busy machine renders the editor slowly; these tests wait on fake timers, not the clock.
vi.setConfig({ testTimeout: 30_000 });
beforeAll(bridgeReady);
beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
});
afterEach(() => {
    vi.useRealTimers();
});

const saveStatus = () => screen.getByTestId('save-status').textContent;

describe('chapter editor', () => {
    it('loads without saving, saves a second after typing, counts words after a pause', async () => {
        const onSave = vi.fn();
        const { bridge, store, editor } = mountEditor([chapter('a', '<p>Once upon</p>')], { onSave });
        await settle();
        expect(editor().getHTML()).toBe('<p>Once upon</p>');
        await settle(5000);
        expect(bridge.callsOf('update_node_content')).toEqual([]);
        expect(screen.getByTestId('word-count').textContent).toBe('2');

        act(() => {
            editor().commands.setTextSelection(11);
            editor().commands.insertContent(' a time');
        });
        expect(saveStatus()).toBe('Saving...');
        await settle(999);
        expect(bridge.callsOf('update_node_content')).toEqual([]);
        await settle(1);
        expect(store.get('a')!.content).toBe('<p>Once upon a time</p>');
        expect(saveStatus()).toBe('Saved');
        expect(onSave).toHaveBeenCalledOnce();
        expect(screen.getByTestId('word-count').textContent).toBe('4');
    });

    it('saves typing to its own chapter at once when another opens, and never undoes into the next', async () => {
        const { store, editor, open } = mountEditor([chapter('a', '<p>A</p>'), chapter('b', '<p>B</p>')]);
        await settle();
        act(() => {
            editor().commands.setTextSelection(3);
            editor().commands.insertContent('a');
        });
        open(chapter('b', ''));
        await settle();
        expect(store.get('a')!.content).toBe('<p>Aa</p>');
        expect(store.get('b')!.content).toBe('<p>B</p>');
        expect(editor().getHTML()).toBe('<p>B</p>');
        expect(editor().can().undo()).toBe(false);

        act(() => {
            editor().commands.insertContent('b');
        });
        await settle(1000);
        expect(store.get('b')!.content).toBe('<p>bB</p>');
        expect(store.get('a')!.content).toBe('<p>Aa</p>');
    });

    it('saves what waits when it closes or when the page asks', async () => {
        const first = mountEditor([chapter('a', '<p>A</p>')]);
        await settle();
        act(() => void first.editor().commands.insertContent('x'));
        await act(() => flushPendingSaves());
        expect(first.store.get('a')!.content).toBe('<p>xA</p>');
        act(() => void first.editor().commands.insertContent('y'));
        first.view.unmount();
        await settle();
        expect(first.store.get('a')!.content).toBe('<p>xyA</p>');
    });

    it('puts back text of a closed page over its base, and saves it', async () => {
        recovery.keep('a', '<p>base</p>', '<p>base typed</p>');
        recovery.keep('b', '<p>old base</p>', '<p>stale</p>');
        const { store, editor, open } = mountEditor([chapter('a', '<p>base</p>'), chapter('b', '<p>newer</p>')]);
        await settle();
        expect(editor().getHTML()).toBe('<p>base typed</p>');
        await settle(1000);
        expect(store.get('a')!.content).toBe('<p>base typed</p>');
        open(chapter('b', ''));
        await settle(2000);
        expect(editor().getHTML()).toBe('<p>newer</p>');
        expect(recovery.take('b', '<p>old base</p>')).toBeNull();
    });

    it('stores status and point of view of the loaded chapter', async () => {
        const { bridge } = mountEditor([chapter('a', '<p>A</p>')], { activeBook: null });
        await settle();
        fireEvent.change(screen.getByRole('combobox'), { target: { value: 'review' } });
        await settle();
        expect(bridge.callsOf('update_node_status')).toEqual([{ nodeId: 'a', status: 'review' }]);
        expect((screen.getByRole('combobox') as HTMLSelectElement).value).toBe('review');

        fireEvent.click(screen.getByRole('button', { name: 'Settings' }));
        fireEvent.change(screen.getByRole('combobox', { name: 'Point of View' }), { target: { value: 'First Person' } });
        await settle();
        expect(bridge.callsOf('update_node_metadata')).toEqual([{ nodeId: 'a', pointOfView: 'First Person', tense: '' }]);
    });

    it('saves notes typed just before another chapter opens to their own chapter', async () => {
        const { store, open } = mountEditor([chapter('a', '', { chapter_notes: 'plan' }), chapter('b', '')]);
        await settle();
        fireEvent.click(screen.getByRole('button', { name: 'Show Chapter Notes' }));
        const notes = screen.getByPlaceholderText('Write your notes, plans, or outlines for this chapter here...');
        expect((notes as HTMLTextAreaElement).value).toBe('plan');
        fireEvent.change(notes, { target: { value: 'plan more' } });
        open(chapter('b', ''));
        await settle();
        expect(store.get('a')!.chapter_notes).toBe('plan more');
        expect(store.get('b')!.chapter_notes).toBeNull();
    });

    it('takes a suggestion and tells the sender so', async () => {
        const { editor } = mountEditor([chapter('a', '<p>the old text</p>')]);
        await settle();
        expect(applySuggestedText({ content: 'new', original: 'old' })).toBe(true);
        expect(editor().getHTML()).toBe('<p>the new text</p>');
        expect(applySuggestedText({})).toBe(false);
    });

    it('opens find with Ctrl+F and marks the term in the text', async () => {
        mountEditor([chapter('a', '<p>rain on rain</p>')]);
        await settle();
        fireEvent.keyDown(document.querySelector('.ProseMirror')!, { key: 'f', ctrlKey: true });
        const box = screen.getByPlaceholderText('Find in text...');
        fireEvent.change(box, { target: { value: 'rain' } });
        expect(document.querySelectorAll('.ProseMirror .bg-yellow-400\\/30')).toHaveLength(2);
        // The toolbar's button closes the bar and keeps the marks.
        const findButton = screen.getByRole('button', { name: 'Find' });
        fireEvent.mouseDown(findButton);
        fireEvent.click(findButton);
        expect(screen.queryByPlaceholderText('Find in text...')).toBeNull();
        expect(document.querySelectorAll('.ProseMirror .bg-yellow-400\\/30')).toHaveLength(2);
        fireEvent.click(findButton);
        fireEvent.keyDown(screen.getByPlaceholderText('Find in text...'), { key: 'Escape' });
        expect(screen.queryByPlaceholderText('Find in text...')).toBeNull();
        expect(document.querySelectorAll('.ProseMirror .bg-yellow-400\\/30')).toHaveLength(0);
    });

    it('opens web and mail links with the desktop handler and never moves the page', async () => {
        const { bridge } = mountEditor([
            chapter('a', '<p><a href="https://example.org/x">web</a> <a href="mailto:a@b.c">mail</a> <a href="ftp://host/x">file</a></p>'),
        ], {}, { 'plugin:opener|open_url': () => null });
        await settle();
        const clicks = ['web', 'mail', 'file'].map((name) => {
            const link = screen.getByText(name);
            return fireEvent.click(link, { button: 0 });
        });
        expect(clicks).toEqual([false, false, false]);
        await settle();
        expect(bridge.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://example.org/x' }, { url: 'mailto:a@b.c' }]);
    });
});

// The editor library lets go of an instance made in render unless the component's effects run
// within a millisecond; on a busy machine its timer fires between the commit and those effects, and
// the effects then meet an instance already destroyed. Firing due timers from a layout effect placed
// after the editor reproduces that order.
function LateEffects() {
    useLayoutEffect(() => void vi.advanceTimersByTime(5));
    return null;
}

describe('an editor whose first instance is let go before its effects run', () => {
    it.each([
        ['an embedded editor given its text', { viewMode: 'embedded', disableAutoLoad: true, initialContent: '<p>Walls</p>' }, '<p>Walls</p>'],
        ['the chapters editor loading a node', { selectedNode: chapter('a', '') }, '<p>Once</p>'],
        ['the chapters editor without a node, which shows its empty state', { selectedNode: null }, ''],
    ] as const)('%s: it comes up working', async (_name, props, shown) => {
        const bridge = installFakeBridge({
            get_node: () => chapter('a', '<p>Once</p>'),
            update_node_content: () => null,
            get_llm_provider: () => ({ type: 'OpenAICompatible', model: 'm' }),
        });
        const onContentChange = vi.fn();
        render(
            <>
                <Editor selectedNode={null} onContentChange={onContentChange} {...props} />
                <LateEffects />
            </>,
        );
        await settle();
        const text = document.querySelector('.ProseMirror') as (Element & { editor: TiptapEditor }) | null;
        if (!shown) return void expect(text).toBeNull();
        expect(text!.editor.isDestroyed).toBe(false);
        expect(text!.editor.getHTML()).toBe(shown);
        act(() => void text!.editor.chain().setTextSelection(2).insertContent('x').run());
        expect(onContentChange).toHaveBeenLastCalledWith(shown.replace('<p>', '<p>x'));
        // The chapter's save is answered here, so that nothing of it is left for the next test.
        await settle(1000);
        expect(bridge.callsOf('update_node_content')).toEqual('viewMode' in props ? [] : [{ nodeId: 'a', content: '<p>xOnce</p>' }]);
    });
});

const NOTES_PLACEHOLDER = 'Write your notes, plans, or outlines for this chapter here...';

describe('a snapshot restore', () => {
    // The restore replaces the stored chapter and notes; the author types on while it runs.
    function restoring(outcome: 'restored' | 'failed') {
        const mounted = mountEditor([chapter('a', '<p>A</p>', { chapter_notes: 'n' })], {}, {
            restore_project_snapshot: async () => {
                seenAtRestore = mounted.store.get('a')!.content;
                act(() => void mounted.editor().commands.insertContent('y'));
                fireEvent.change(screen.getByPlaceholderText(NOTES_PLACEHOLDER), { target: { value: 'n typed' } });
                if (outcome === 'failed') throw 'the snapshot data is unreadable';
                mounted.store.get('a')!.content = '<p>restored</p>';
                mounted.store.get('a')!.chapter_notes = 'restored notes';
            },
        });
        let seenAtRestore: string | null = null;
        return { ...mounted, seenAtRestore: () => seenAtRestore };
    }

    it('is preceded by the pending save, and nothing typed during it overwrites the restored book', async () => {
        const { store, editor, bridge, seenAtRestore } = restoring('restored');
        await settle();
        fireEvent.click(screen.getByRole('button', { name: 'Show Chapter Notes' }));
        act(() => void editor().commands.insertContent('x'));
        await act(() => restoreSnapshot('snap-1'));
        expect(seenAtRestore()).toBe('<p>xA</p>');
        window.dispatchEvent(new Event('pagehide'));
        await settle(10_000);
        expect(bridge.callsOf('update_node_content')).toHaveLength(1);
        expect(bridge.callsOf('update_node_notes')).toEqual([]);
        expect(store.get('a')!.content).toBe('<p>restored</p>');
        expect(store.get('a')!.chapter_notes).toBe('restored notes');
    });

    it('that fails lets the editor save what was typed meanwhile', async () => {
        const { store, editor } = restoring('failed');
        await settle();
        fireEvent.click(screen.getByRole('button', { name: 'Show Chapter Notes' }));
        act(() => void editor().commands.insertContent('x'));
        await expect(act(() => restoreSnapshot('snap-1'))).rejects.toBe('the snapshot data is unreadable');
        await settle(1000);
        expect(store.get('a')!.content).toBe('<p>xyA</p>');
        expect(store.get('a')!.chapter_notes).toBe('n typed');
    });
});

describe('in the chapters view', () => {
    it('raises the conversation counter after an entity report', async () => {
        useWorkspace.setState(initialWorkspace());
        installFakeBridge({
            get_node: () => chapter('a', '<p>Ana flew.</p>'),
            get_llm_provider: () => ({ type: 'OpenAICompatible', model: 'm' }),
            ai_extract_entities: () => [{ name: 'Ana', type: 'Character', context: 'the pilot' }],
            get_book_conversations: () => [{ id: 'conv-1' }],
            add_book_chat_message: () => 'msg-1',
        });
        const chatChanged = changeSpy('chat');
        render(<ChapterEditorView />);
        act(() => workspaceActions.selectNode(chapter('a', '')));
        // The editor's code loads lazily: a few turns for the import and the node.
        for (let turn = 0; turn < 5 && !screen.queryByText('Ana flew.'); turn++) await settle(10);
        fireEvent.click(screen.getByRole('button', { name: 'Extract Entities (AI)' }));
        await settle();
        expect(chatChanged).toHaveBeenCalledTimes(1);
    });
});
