import { act, renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';

import { useLoaded, type LoadKey } from './useLoaded';

/** Reads answered by the test, in any order. */
function reads() {
    const pending: { resolve(value: string[]): void; reject(error: unknown): void }[] = [];
    const read = () => new Promise<string[]>((resolve, reject) => pending.push({ resolve, reject }));
    return { read, pending };
}

function mount(key: LoadKey) {
    const { read, pending } = reads();
    const onFailure = vi.fn();
    const hook = renderHook((k: LoadKey) => useLoaded(k, read, [] as string[], onFailure), { initialProps: key });
    const shown = () => {
        const { value, loading, refreshing } = hook.result.current;
        return { value, loading, refreshing };
    };
    return { hook, pending, onFailure, shown };
}

describe('a loaded list', () => {
    it('is loading until its first answer, then keeps it shown while the next revision is read', async () => {
        const { hook, pending, shown } = mount({ scope: 'b1', revision: 0 });
        expect(shown()).toEqual({ value: [], loading: true, refreshing: true });
        await act(async () => pending[0]!.resolve(['Siege']));
        expect(shown()).toEqual({ value: ['Siege'], loading: false, refreshing: false });

        hook.rerender({ scope: 'b1', revision: 1 });
        expect(shown()).toEqual({ value: ['Siege'], loading: false, refreshing: true });
        await act(async () => pending[1]!.resolve(['Siege', 'Truce']));
        expect(shown()).toEqual({ value: ['Siege', 'Truce'], loading: false, refreshing: false });
    });

    it('drops an answer that a newer read superseded, whichever comes first', async () => {
        const { hook, pending, shown } = mount({ scope: 'b1', revision: 0 });
        hook.rerender({ scope: 'b1', revision: 1 });
        await act(async () => pending[1]!.resolve(['new']));
        await act(async () => pending[0]!.resolve(['old']));
        expect(shown()).toEqual({ value: ['new'], loading: false, refreshing: false });
    });

    it('never shows another scope’s answer: a new book loads from nothing, and its failed first read shows nothing', async () => {
        const { hook, pending, shown, onFailure } = mount({ scope: 'b1', revision: 0 });
        await act(async () => pending[0]!.resolve(['of b1']));
        hook.rerender({ scope: 'b2', revision: 0 });
        expect(shown()).toEqual({ value: [], loading: true, refreshing: true });
        await act(async () => pending[1]!.reject('database is locked'));
        expect(onFailure).toHaveBeenCalledWith('database is locked');
        expect(shown()).toEqual({ value: [], loading: false, refreshing: false });
    });

    it('keeps what it showed when a later read of the same scope fails', async () => {
        const { hook, pending, shown, onFailure } = mount({ scope: 'b1', revision: 0 });
        await act(async () => pending[0]!.resolve(['Siege']));
        hook.rerender({ scope: 'b1', revision: 1 });
        await act(async () => pending[1]!.reject('database is locked'));
        expect(onFailure).toHaveBeenCalledOnce();
        expect(shown()).toEqual({ value: ['Siege'], loading: false, refreshing: false });
    });

    it('reads nothing without a scope', () => {
        const { pending, shown } = mount({ scope: null, revision: 0 });
        expect(pending).toHaveLength(0);
        expect(shown()).toEqual({ value: [], loading: false, refreshing: false });
    });
});
