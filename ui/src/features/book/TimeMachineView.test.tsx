import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { toast } from 'sonner';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import * as pageReload from '../../lib/pageReload';
import { registerPendingSave } from '../../lib/pendingSaves';
import { bridgeReady, installFakeBridge, type CommandHandler } from '../../test/fakeBridge';
import { unsavedCopies } from '../editor';
import { localDateTime, newestFirst, storedUtc } from './snapshotTime';
import { TimeMachineView } from './TimeMachineView';

vi.mock('../../lib/pageReload', () => ({ reloadPage: vi.fn() }));

beforeAll(bridgeReady);
beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.mocked(pageReload.reloadPage).mockClear();
});

function mount(handlers: Record<string, CommandHandler> = {}) {
    const bridge = installFakeBridge({
        get_project_snapshots: () => [
            { id: 's1', book_id: 'b1', description: 'First draft', created_at: '2026-03-01 09:05:00' },
            { id: 's2', book_id: 'b1', description: null, created_at: '2026-03-02 18:30:00' },
        ],
        create_project_snapshot: () => 's3',
        ...handlers,
    });
    render(<TimeMachineView bookId="b1" />);
    return bridge;
}

describe('checkpoint times', () => {
    it('read the stored text as UTC and sort newest first', () => {
        expect(storedUtc('2026-03-01 09:05:00')?.toISOString()).toBe('2026-03-01T09:05:00.000Z');
        expect(storedUtc('yesterday')).toBeNull();
        const list = [
            { id: 'a', created_at: '2026-03-01 09:05:00' },
            { id: 'b', created_at: '2026-03-02 18:30:00' },
            { id: 'c', created_at: '2026-03-01 09:05:00' },
        ];
        expect(newestFirst(list).map((s) => s.id)).toEqual(['b', 'a', 'c']);
        expect(localDateTime('2026-03-01 09:05:00', 'en-US')).toMatch(/\d{2}:\d{2}/);
    });

    it('show the local date and time in the language, twice alike, and in the system format for a locale Intl refuses', () => {
        const when = new Date(Date.UTC(2026, 2, 1, 9, 5));
        for (const locale of ['en-US', 'de', 'ja', 'en-US']) {
            const expected = `${when.toLocaleDateString(locale)} ${when.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' })}`;
            expect(localDateTime('2026-03-01 09:05:00', locale)).toBe(expected);
        }
        expect(localDateTime('2026-03-01 09:05:00', 'C')).toBe(localDateTime('2026-03-01 09:05:00', undefined));
        expect(localDateTime('not a time', 'de')).toBe('not a time');
    });
});

describe('the time machine', () => {
    it('lists checkpoints newest first, untitled ones by name', async () => {
        mount();
        const rows = await screen.findAllByRole('listitem');
        expect(rows.map((r) => r.querySelector('.checkpoint-description')?.textContent)).toEqual([
            'Untitled Checkpoint',
            'First draft',
        ]);
    });

    it('refuses a blank description and sends one with spaces as typed, with Enter', async () => {
        const bridge = mount();
        await screen.findAllByRole('listitem');
        const field = screen.getByPlaceholderText('e.g. Before major rewrite of Chapter 3...');
        const error = vi.spyOn(toast, 'error');
        fireEvent.change(field, { target: { value: '   ' } });
        await act(async () => fireEvent.keyDown(field, { key: 'Enter' }));
        expect(error).toHaveBeenCalledWith('Please enter a description for the checkpoint');
        fireEvent.change(field, { target: { value: '  Before the rewrite ' } });
        await act(async () => fireEvent.keyDown(field, { key: 'Enter' }));
        expect(bridge.callsOf('create_project_snapshot')).toEqual([{ bookId: 'b1', description: '  Before the rewrite ' }]);
        expect(field).toHaveValue('');
    });

    async function askRestore() {
        await screen.findAllByRole('listitem');
        fireEvent.click(screen.getAllByRole('button', { name: 'Restore' })[1]!);
        const dialog = screen.getByRole('alertdialog');
        expect(within(dialog).getByText(/restore this checkpoint\?/)).toHaveTextContent(
            /checkpoint\? WARNING: The entire project/,
        );
        await act(async () => fireEvent.click(within(dialog).getByRole('button', { name: 'Confirm' })));
    }

    it('restores after the pending saves are written, drops the book\'s unsaved copies, then reloads', async () => {
        const order: string[] = [];
        const unregister = registerPendingSave({
            flush: async () => void order.push('flush'),
        });
        unsavedCopies.keep('n1', '<p>old</p>', '<p>typed before the restore</p>');
        unsavedCopies.keep('other-book', '<p>x</p>', '<p>y</p>');
        const bridge = mount({
            restore_project_snapshot: () => void order.push('restore'),
            get_nodes: () => [{ id: 'n1', book_id: 'b1', type: 'chapter', title: 'One', status: 'draft' }],
        });
        await askRestore();
        unregister();
        expect(order).toEqual(['flush', 'restore']);
        expect(bridge.callsOf('restore_project_snapshot')).toEqual([{ snapshotId: 's1' }]);
        expect(unsavedCopies.take('n1', '<p>old</p>')).toBeNull();
        expect(unsavedCopies.take('other-book', '<p>x</p>')).toBe('<p>y</p>');
        expect(pageReload.reloadPage).toHaveBeenCalledTimes(1);
    });

    it('stays as it was when the restore fails', async () => {
        const error = vi.spyOn(toast, 'error');
        mount({ restore_project_snapshot: () => Promise.reject('Query returned no rows') });
        await askRestore();
        expect(error).toHaveBeenCalledWith('Failed to restore checkpoint', { description: 'Query returned no rows' });
        expect(pageReload.reloadPage).not.toHaveBeenCalled();
    });

    it('deletes a row after the danger confirmation, without reloading the list', async () => {
        const bridge = mount({ delete_project_snapshot: () => null });
        await screen.findAllByRole('listitem');
        fireEvent.click(screen.getAllByRole('button', { name: 'Delete this checkpoint' })[0]!);
        await act(async () => fireEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Confirm' })));
        expect(bridge.callsOf('delete_project_snapshot')).toEqual([{ id: 's2' }]);
        expect(bridge.callsOf('get_project_snapshots')).toHaveLength(1);
        expect(screen.getAllByRole('listitem')).toHaveLength(1);
    });
});
