import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { AutoSaver, RETRY_WAITS_MS, type SaveStatus } from './autoSave';
import { recovery, RECOVERY_STORAGE_KEY } from './recovery';

class Doc {
    constructor(readonly text: string) {}
    eq(other: Doc) {
        return other.text === this.text;
    }
}

function setup(save: (nodeId: string, html: string) => Promise<void> = async () => {}) {
    const statuses: SaveStatus[] = [];
    const saves: [string, string][] = [];
    const failed: (() => void)[] = [];
    const onSaved = vi.fn();
    const saver = new AutoSaver<Doc>({
        serialize: (doc) => `<p>${doc.text}</p>`,
        save: (nodeId, html) => {
            saves.push([nodeId, html]);
            return save(nodeId, html);
        },
        onStatus: (s) => statuses.push(s),
        onSaved,
        onFailed: (retry) => failed.push(retry),
    });
    return { saver, statuses, saves, failed, onSaved };
}

function stored(): Record<string, { html: string }> {
    return JSON.parse(localStorage.getItem(RECOVERY_STORAGE_KEY) ?? '{}');
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('autosave chain', () => {
    it('saves one second after the last change, to the node it was typed in', async () => {
        const { saver, saves, statuses, onSaved } = setup();
        saver.open('a', new Doc(''), '');
        saver.change(new Doc('x'));
        await vi.advanceTimersByTimeAsync(900);
        saver.change(new Doc('xy'));
        await vi.advanceTimersByTimeAsync(900);
        expect(saves).toEqual([]);
        await vi.advanceTimersByTimeAsync(100);
        expect(saves).toEqual([['a', '<p>xy</p>']]);
        expect(statuses).toEqual(['saving', 'saved']);
        expect(onSaved).toHaveBeenCalledTimes(1);
    });

    it('takes an opened node as saved, and a change back to the saved text as nothing to save', async () => {
        const { saver, saves, statuses } = setup();
        saver.open('a', new Doc('stored'), '<p>stored</p>');
        saver.change(new Doc('stored'));
        saver.change(new Doc('stored!'));
        saver.change(new Doc('stored'));
        await vi.advanceTimersByTimeAsync(5000);
        expect(saves).toEqual([]);
        expect(statuses).toEqual(['saving', 'saved']);
    });

    it('retries after 1, 2 and 4 seconds, then reports the failure once; Retry runs a new chain', async () => {
        let failing = true;
        const { saver, saves, statuses, failed } = setup(async () => {
            if (failing) throw 'disk full';
        });
        vi.spyOn(console, 'error').mockImplementation(() => {});
        saver.open('a', new Doc(''), '');
        saver.change(new Doc('x'));
        await vi.advanceTimersByTimeAsync(1000);
        expect(saves).toHaveLength(1);
        await vi.advanceTimersByTimeAsync(999);
        expect(saves).toHaveLength(1);
        await vi.advanceTimersByTimeAsync(1);
        expect(saves).toHaveLength(2);
        await vi.advanceTimersByTimeAsync(2000);
        expect(saves).toHaveLength(3);
        await vi.advanceTimersByTimeAsync(4000);
        expect(saves).toHaveLength(4);
        await vi.advanceTimersByTimeAsync(0);
        expect(statuses.at(-1)).toBe('error');
        expect(failed).toHaveLength(1);
        await vi.advanceTimersByTimeAsync(60_000);
        expect(saves).toHaveLength(4);
        // The text stays in local storage until a save gets through.
        expect(stored().a?.html).toBe('<p>x</p>');

        // Back to the text last saved keeps "error"; the Retry saves the failed text.
        saver.change(new Doc(''));
        expect(statuses.at(-1)).toBe('error');
        failing = false;
        failed[0]!();
        await vi.advanceTimersByTimeAsync(0);
        expect(saves.at(-1)).toEqual(['a', '<p>x</p>']);
        expect(statuses.at(-1)).toBe('saved');
    });

    it('saves a waiting change to its own node at once when another node opens', async () => {
        const { saver, saves } = setup();
        saver.open('a', new Doc(''), '');
        saver.change(new Doc('typed in a'));
        saver.open('b', new Doc('b text'), '<p>b text</p>');
        await vi.advanceTimersByTimeAsync(0);
        expect(saves).toEqual([['a', '<p>typed in a</p>']]);
        saver.change(new Doc('typed in b'));
        await saver.flush();
        expect(saves).toEqual([
            ['a', '<p>typed in a</p>'],
            ['b', '<p>typed in b</p>'],
        ]);
    });

    it('sends a waiting retry at once when another node opens, and keeps retrying it there', async () => {
        let calls = 0;
        const { saver, saves, statuses } = setup(async () => {
            calls += 1;
            // The retry sent as the other node opens fails too, so the next one runs with "b" open.
            if (calls <= 2) throw 'busy';
        });
        vi.spyOn(console, 'error').mockImplementation(() => {});
        saver.open('a', new Doc(''), '');
        saver.change(new Doc('x'));
        await vi.advanceTimersByTimeAsync(1000);
        saver.open('b', new Doc(''), '');
        await vi.advanceTimersByTimeAsync(0);
        expect(saves).toEqual([
            ['a', '<p>x</p>'],
            ['a', '<p>x</p>'],
        ]);
        await vi.advanceTimersByTimeAsync(RETRY_WAITS_MS[1]!);
        expect(saves).toEqual([
            ['a', '<p>x</p>'],
            ['a', '<p>x</p>'],
            ['a', '<p>x</p>'],
        ]);
        expect(statuses.at(-1)).toBe('saved');
    });

    it('holds its timer while generated text is reviewed, and saves no change made meanwhile', async () => {
        const { saver, saves } = setup();
        saver.change(new Doc('nowhere'));
        saver.open('a', new Doc(''), '');
        saver.change(new Doc('typed'));
        saver.hold(true);
        saver.change(new Doc('typed and generated'));
        await vi.advanceTimersByTimeAsync(5000);
        expect(saves).toEqual([]);
        saver.hold(false);
        saver.change(new Doc('kept'));
        await vi.advanceTimersByTimeAsync(1000);
        expect(saves).toEqual([['a', '<p>kept</p>']]);
    });
});

it('drops the waiting text of a deleted node and reports no failure for it', async () => {
    const { saver, saves, failed } = setup(async () => {
        throw 'Node not found';
    });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    saver.open('a', new Doc(''), '');
    saver.change(new Doc('x'));
    await vi.advanceTimersByTimeAsync(1000);
    saver.change(new Doc('xy'));
    saver.discard(new Set(['a']));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(saves).toEqual([['a', '<p>x</p>']]);
    expect(failed).toEqual([]);
    expect(stored().a).toBeUndefined();
});

describe('while the stored book is replaced', () => {
    it('sends nothing, not a due retry nor on unload, and saves the text as it stands once thawed', async () => {
        let fail = true;
        const { saver, saves } = setup(async () => {
            if (fail) throw 'down';
        });
        saver.open('a', new Doc(''), '');
        saver.change(new Doc('x'));
        await vi.advanceTimersByTimeAsync(1000);
        expect(saves).toHaveLength(1);
        saver.change(new Doc('xy'));
        saver.open('b', new Doc('b'), '<p>b</p>');
        saver.change(new Doc('b, waiting'));
        saver.freeze();
        saver.change(new Doc('b, typed during'));
        saver.flushForUnload();
        await vi.advanceTimersByTimeAsync(10_000);
        // Only what was on its way before the freeze went out; its retries, due later, did not.
        expect(saves.map(([id]) => id)).toEqual(['a', 'a']);
        expect(stored().b).toBeUndefined();

        fail = false;
        saver.thaw();
        saver.change(new Doc('b, typed during'));
        await vi.advanceTimersByTimeAsync(1000);
        expect(saves.at(-1)).toEqual(['b', '<p>b, typed during</p>']);
    });
});

describe('recovery copy', () => {
    it('is written when the page goes away inside the wait, and offered only over its base', async () => {
        const { saver } = setup(() => new Promise(() => {}));
        saver.open('a', new Doc('base'), '<p>base</p>');
        saver.change(new Doc('base and more'));
        saver.flushForUnload();
        expect(recovery.take('a', '<p>changed elsewhere</p>')).toBeNull();
        expect(stored().a).toBeUndefined();

        saver.change(new Doc('base and more'));
        saver.flushForUnload();
        expect(recovery.take('a', '<p>base</p>')).toBe('<p>base and more</p>');
    });

    it('survives unreadable storage', () => {
        localStorage.setItem(RECOVERY_STORAGE_KEY, '{not json');
        expect(recovery.take('a', '')).toBeNull();
        recovery.keep('a', '', '<p>x</p>');
        expect(recovery.take('a', '')).toBe('<p>x</p>');
    });
});
