import { act, fireEvent, render, screen } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { flushPendingSaves, replaceStoredBook } from '../../lib/pendingSaves';
import { sameValues } from './autosave';
import { AutosaveIndicator, useAutosave } from './useAutosave';

interface Values {
    text: string;
}

const STORED: Record<string, string> = { a: 'alpha', b: 'beta' };

// A screen with one text field per item: reads its item, then edits go through the autosave.
function Screen({ itemId, save }: { itemId: string | null; save: (id: string, v: Values) => Promise<void> }) {
    const autosave = useAutosave<Values>({ itemId, save: (id, values) => save(id, values) });
    const [text, setText] = useState('');
    const [loadedFor, setLoadedFor] = useState<string | null>(null);
    useEffect(() => {
        if (!itemId) return;
        const timer = setTimeout(() => {
            autosave.markStored(itemId, { text: STORED[itemId] ?? '' });
            setText(STORED[itemId] ?? '');
            setLoadedFor(itemId);
        }, 50);
        return () => clearTimeout(timer);
        // eslint-disable-next-line react-hooks/exhaustive-deps
    }, [itemId]);
    return (
        <div>
            <input
                aria-label="text"
                value={loadedFor === itemId ? text : ''}
                onChange={(e) => {
                    setText(e.target.value);
                    autosave.edit({ text: e.target.value });
                }}
            />
            <AutosaveIndicator autosave={autosave} />
        </div>
    );
}

function deferred() {
    let resolve!: () => void;
    let reject!: (e: unknown) => void;
    const promise = new Promise<void>((res, rej) => {
        resolve = res;
        reject = rej;
    });
    return { promise, resolve, reject };
}

const type = (text: string) => fireEvent.change(screen.getByLabelText('text'), { target: { value: text } });
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('story-bible autosave', () => {
    it('saves the last values once, 1000 ms after the last edit, showing Saving... then Saved', async () => {
        const save = vi.fn(() => Promise.resolve());
        render(<Screen itemId="a" save={save} />);
        await advance(50);
        type('alphab');
        await advance(900);
        type('alphabet');
        await advance(900);
        expect(save).not.toHaveBeenCalled();
        expect(screen.getByRole('status')).toHaveTextContent('Saving...');
        await advance(100);
        expect(save.mock.calls).toEqual([['a', { text: 'alphabet' }]]);
        expect(screen.getByRole('status')).toHaveTextContent('Saved');
        // Typed back to what is stored now: nothing to send.
        type('alphabe');
        type('alphabet');
        await advance(2000);
        expect(save).toHaveBeenCalledTimes(1);
    });

    it('sends nothing before the item has been read, nor for an edit back to the stored values', async () => {
        const save = vi.fn(() => Promise.resolve());
        render(<Screen itemId="a" save={save} />);
        type('typed before the read');
        await advance(1500);
        type('alpha!');
        type('alpha');
        await advance(1500);
        expect(save).not.toHaveBeenCalled();
    });

    it('keeps failed edits unsaved with the message and Retry, and tries again at Retry and at the next edit', async () => {
        const save = vi.fn((): Promise<void> => Promise.reject('database is locked'));
        render(<Screen itemId="a" save={save} />);
        await advance(50);
        type('alpha 1');
        await advance(1000);
        const alert = screen.getByRole('alert');
        expect(alert).toHaveTextContent('Failed to save changes');
        expect(alert).toHaveTextContent('database is locked');
        expect(screen.getByLabelText('text')).toHaveValue('alpha 1');

        fireEvent.click(screen.getByRole('button', { name: /Retry/ }));
        await advance(0);
        expect(save).toHaveBeenCalledTimes(2);
        expect(save).toHaveBeenLastCalledWith('a', { text: 'alpha 1' });

        save.mockImplementation(() => Promise.resolve());
        type('alpha 12');
        // The failure stays on screen until the next save starts.
        expect(screen.getByRole('alert')).toBeInTheDocument();
        await advance(1000);
        expect(save).toHaveBeenLastCalledWith('a', { text: 'alpha 12' });
        expect(screen.getByRole('status')).toHaveTextContent('Saved');
    });

    it('saves the waiting edits to their own item at once when another item is selected', async () => {
        const save = vi.fn(() => Promise.resolve());
        const { rerender } = render(<Screen itemId="a" save={save} />);
        await advance(50);
        type('alpha edited');
        await advance(300);
        rerender(<Screen itemId="b" save={save} />);
        await advance(0);
        expect(save.mock.calls).toEqual([['a', { text: 'alpha edited' }]]);
        // Nothing goes to b before it has been read, and the old timer is gone.
        type('typed into b too early');
        await advance(1500);
        expect(save).toHaveBeenCalledTimes(1);
        type('beta edited');
        await advance(1000);
        expect(save).toHaveBeenLastCalledWith('b', { text: 'beta edited' });
    });

    it('sends the waiting edits at the page-wide flush and on unmount, and nothing while the book is replaced', async () => {
        const save = vi.fn(() => Promise.resolve());
        const { unmount } = render(<Screen itemId="a" save={save} />);
        await advance(50);
        type('one');
        await act(() => flushPendingSaves());
        expect(save.mock.calls).toEqual([['a', { text: 'one' }]]);

        const restore = deferred();
        let replaced: Promise<void> = Promise.resolve();
        await act(async () => {
            replaced = replaceStoredBook(() => restore.promise);
        });
        type('typed during the restore');
        await advance(2000);
        expect(save).toHaveBeenCalledTimes(1);
        restore.reject('restore failed');
        await act(() => replaced.catch(() => undefined));
        // The restore failed: saving resumes with what was typed meanwhile.
        await advance(0);
        expect(save).toHaveBeenLastCalledWith('a', { text: 'typed during the restore' });

        type('last words');
        unmount();
        await advance(0);
        expect(save).toHaveBeenLastCalledWith('a', { text: 'last words' });
    });

    it('sends one save at a time, the newer values after the older ones are answered', async () => {
        const first = deferred();
        const save = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValue(undefined);
        render(<Screen itemId="a" save={save} />);
        await advance(50);
        type('v1');
        await advance(1000);
        type('v2');
        await advance(1000);
        expect(save).toHaveBeenCalledTimes(1);
        first.resolve();
        await advance(0);
        expect(save.mock.calls).toEqual([
            ['a', { text: 'v1' }],
            ['a', { text: 'v2' }],
        ]);
    });
});

describe('sameValues', () => {
    it.each([
        [{ a: 'x', tags: ['1', '2'] }, { a: 'x', tags: ['1', '2'] }, true],
        [{ a: 'x', tags: ['1', '2'] }, { a: 'x', tags: ['2', '1'] }, false],
        [{ a: null }, { a: undefined }, false],
        [{ a: 'x' }, { a: 'x', b: 'y' }, false],
    ])('%j vs %j → %s', (a, b, same) => expect(sameValues(a, b)).toBe(same));
});
