import { describe, expect, it } from 'vitest';

import { deferred } from '../../test/deferred';
import { mapFewAtATime } from './fewAtATime';

describe('reads a few at a time', () => {
    it('keeps at most the limit in flight and answers in the items order, whatever order they settle in', async () => {
        const pending = Array.from({ length: 7 }, () => deferred<string>());
        const started: number[] = [];
        let inFlight = 0;
        let most = 0;
        const all = mapFewAtATime(
            [0, 1, 2, 3, 4, 5, 6],
            async (n) => {
                started.push(n);
                most = Math.max(most, ++inFlight);
                try {
                    return await pending[n]!.promise;
                } finally {
                    inFlight -= 1;
                }
            },
            3,
        );
        expect(started).toEqual([0, 1, 2]);
        for (const n of [2, 0, 6, 1, 5, 3, 4]) {
            pending[n]!.resolve(`answer ${n}`);
            await new Promise((r) => setTimeout(r, 0));
        }
        expect(await all).toEqual([0, 1, 2, 3, 4, 5, 6].map((n) => `answer ${n}`));
        expect(most).toBe(3);
        expect(await mapFewAtATime([], async () => 1)).toEqual([]);
    });

    it('starts each read only once its turn has come, still at most the limit in flight', async () => {
        const turns: ReturnType<typeof deferred<void>>[] = [];
        const started: number[] = [];
        const all = mapFewAtATime(
            [0, 1, 2],
            async (n) => {
                started.push(n);
                return n * 10;
            },
            2,
            () => {
                const turn = deferred<void>();
                turns.push(turn);
                return turn.promise;
            },
        );
        const settle = () => new Promise((r) => setTimeout(r, 0));
        await settle();
        expect(started).toEqual([]);
        expect(turns).toHaveLength(2);
        turns[1]!.resolve();
        await settle();
        expect(started).toEqual([0]);
        turns[0]!.resolve();
        await settle();
        expect(started).toEqual([0, 1]);
        // Each worker waits again before its next read; the last turn ends the list.
        for (const turn of turns.slice(2)) turn.resolve();
        await settle();
        for (const turn of turns.slice(2)) turn.resolve();
        expect(await all).toEqual([0, 10, 20]);
        expect(started).toEqual([0, 1, 2]);
    });

    it('fails with the first failure and starts no read once it is known', async () => {
        const started: number[] = [];
        const all = mapFewAtATime(
            [0, 1, 2, 3, 4],
            async (n) => {
                started.push(n);
                if (n === 1) throw new Error('profile 1 unreadable');
                return n;
            },
            2,
        );
        await expect(all).rejects.toThrow('profile 1 unreadable');
        expect(started).toEqual([0, 1, 2]);
    });
});
