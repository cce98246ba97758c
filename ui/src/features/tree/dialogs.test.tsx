import { act, fireEvent, render, screen } from '@testing-library/react';
import { toast } from 'sonner';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { bridgeReady, installFakeBridge } from '../../test/fakeBridge';
import { node } from '../../test/nodes';
import { ExportDialog, suggestedFileName } from './ExportDialog';
import { SEARCH_DEBOUNCE_MS, SearchDialog } from './SearchDialog';

vi.setConfig({ testTimeout: 30_000 });

beforeAll(bridgeReady);

beforeEach(() => {
    vi.spyOn(toast, 'error').mockImplementation(() => 0);
    vi.spyOn(toast, 'success').mockImplementation(() => 0);
    vi.spyOn(console, 'error').mockImplementation(() => {});
});

describe('search dialog', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    /** Answers held until the test releases them, to deliver them out of order. */
    function heldSearch() {
        const pending = new Map<string, (hits: unknown) => void>();
        const bridge = installFakeBridge({
            search_nodes: ({ query }) => new Promise((resolve) => pending.set(String(query), resolve)),
        });
        return { bridge, pending };
    }

    async function type(value: string) {
        fireEvent.change(screen.getByRole('searchbox'), { target: { value } });
    }
    const wait = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
    const settle = () => wait(SEARCH_DEBOUNCE_MS);

    it('waits for a pause, asks with the trimmed query and shows hits with 150 characters of their text', async () => {
        const { bridge, pending } = heldSearch();
        const onSelectNode = vi.fn();
        const onClose = vi.fn();
        render(<SearchDialog bookId="b1" isOpen onClose={onClose} onSelectNode={onSelectNode} />);
        expect(screen.getByRole('searchbox')).toHaveFocus();
        await type('s');
        await type(' st ');
        await wait(SEARCH_DEBOUNCE_MS - 1);
        expect(bridge.callsOf('search_nodes')).toEqual([]);
        await wait(1);
        expect(bridge.callsOf('search_nodes')).toEqual([{ bookId: 'b1', query: 'st' }]);
        expect(screen.getByText('Searching...')).toBeInTheDocument();

        const hit = node('n1', null, 0, { title: 'Storm', content: `<p>${'x'.repeat(200)}</p>` });
        await act(async () => void pending.get('st')?.([hit]));
        expect(screen.getByText(`<p>${'x'.repeat(147)}...`)).toBeInTheDocument();
        fireEvent.click(screen.getByRole('button', { name: /Storm/ }));
        expect(onSelectNode).toHaveBeenCalledWith(hit);
        expect(onClose).toHaveBeenCalled();
        expect(screen.getByRole('searchbox')).toHaveValue('');
    });

    it('drops the answer to a query that has since changed', async () => {
        const { pending } = heldSearch();
        render(<SearchDialog bookId="b1" isOpen onClose={() => {}} onSelectNode={() => {}} />);
        await type('storm');
        await settle();
        await type('stone');
        await settle();
        await act(async () => void pending.get('stone')?.([node('b', null, 0, { title: 'Stone' })]));
        await act(async () => void pending.get('storm')?.([node('a', null, 0, { title: 'Storm' })]));
        expect(screen.getByText('Stone')).toBeInTheDocument();
        expect(screen.queryByText('Storm')).toBeNull();
    });

    it.each([
        { query: 'a', text: 'Type at least 2 characters to search' },
        { query: '  a  ', text: 'Type at least 2 characters to search' },
    ])('"$query" asks for nothing', async ({ query, text }) => {
        const { bridge } = heldSearch();
        render(<SearchDialog bookId="b1" isOpen onClose={() => {}} onSelectNode={() => {}} />);
        await type(query);
        await settle();
        expect(bridge.callsOf('search_nodes')).toEqual([]);
        expect(screen.getByText(text)).toBeInTheDocument();
    });

    it('says when nothing matched, and shows a failure', async () => {
        const bridge = installFakeBridge({ search_nodes: () => [] });
        const { rerender } = render(<SearchDialog bookId="b1" isOpen onClose={() => {}} onSelectNode={() => {}} />);
        await type('zebra ');
        await settle();
        expect(screen.getByText('No results found for "zebra "')).toBeInTheDocument();

        bridge.on('search_nodes', () => {
            throw 'no such table: nodes';
        });
        // A change of book searches again.
        rerender(<SearchDialog bookId="b2" isOpen onClose={() => {}} onSelectNode={() => {}} />);
        await settle();
        expect(toast.error).toHaveBeenCalledWith('Search failed: no such table: nodes');
    });
});

describe('export dialog', () => {
    it.each([
        ['book_json', 'my-book.json', 'my-book.json'],
        ['book_json', 'Draft.JSON', 'Draft.JSON'],
        ['book_json', 'novel', 'novel.json'],
        ['book_json', '  ', 'book-export.json'],
        ['chapter_markdown', 'chapter.md', 'chapter.md'],
        ['chapter_markdown', 'notes.json', 'notes.json.md'],
        ['chapter_markdown', '', 'chapter-export.md'],
    ] as const)('%s with "%s" proposes %s', (type, field, name) => {
        expect(suggestedFileName(type, field)).toBe(name);
    });

    function exportBridge(savePath: string | null) {
        return installFakeBridge({
            export_book_json: () => '{"version":"1.0"}',
            export_chapter_markdown: () => '# One',
            save_file_dialog: () => savePath,
            write_file: () => null,
        });
    }

    it('writes the book where the author chose and closes; a cancelled dialog keeps it open', async () => {
        const bridge = exportBridge(null);
        const onClose = vi.fn();
        render(<ExportDialog isOpen onClose={onClose} activeBookId="b1" activeNodeId={null} />);
        expect(screen.getByRole('radio', { name: /Current Chapter/ })).toBeDisabled();
        expect(screen.getByText('No chapter selected')).toBeInTheDocument();

        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Export' })));
        expect(bridge.callsOf('save_file_dialog')).toEqual([{ defaultFilename: 'my-book.json' }]);
        expect(bridge.callsOf('write_file')).toEqual([]);
        expect(onClose).not.toHaveBeenCalled();

        bridge.on('save_file_dialog', () => '/home/a/book.json');
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Export' })));
        expect(bridge.callsOf('write_file')).toEqual([{ path: '/home/a/book.json', content: '{"version":"1.0"}' }]);
        expect(toast.success).toHaveBeenCalledWith('Export successful!', { description: 'Saved to /home/a/book.json' });
        expect(onClose).toHaveBeenCalled();
    });

    it('exports the current node as Markdown and shows a failure with its cause', async () => {
        const bridge = exportBridge('/tmp/ch.md');
        render(<ExportDialog isOpen onClose={() => {}} activeBookId="b1" activeNodeId="n7" />);
        fireEvent.click(screen.getByRole('radio', { name: /Current Chapter/ }));
        expect(screen.getByRole('textbox', { name: 'Filename' })).toHaveValue('chapter.md');
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Export' })));
        expect(bridge.callsOf('export_chapter_markdown')).toEqual([{ nodeId: 'n7' }]);
        expect(bridge.callsOf('save_file_dialog')).toEqual([{ defaultFilename: 'chapter.md' }]);
        expect(bridge.callsOf('write_file')).toEqual([{ path: '/tmp/ch.md', content: '# One' }]);

        bridge.on('write_file', () => {
            throw 'Permission denied';
        });
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Export' })));
        expect(toast.error).toHaveBeenCalledWith('Export failed', { description: 'Permission denied' });
        expect(screen.getByRole('button', { name: 'Export' })).toBeEnabled();
    });
});
