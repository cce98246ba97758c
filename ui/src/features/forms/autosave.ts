// The autosave of the story-bible screens (characters, lore, events, book details): no save button,
// the edits of one item are written one second after the last of them.
//
//   edit ──(1 s quiet)──▶ save ──ok──▶ "saved"
//    ▲ │                    │
//    │ └─ equal to stored ──┼──▶ nothing to save
//    │                      └─fail──▶ "error" (edits stay unsaved; Retry, the next edit or a flush sends them again)
//    └── any edit restarts the wait
//
// Invariants, since this is where typed text could be lost:
//  1. Edits are saved to the item they were made in, never to another one: each waiting save carries
//     its item, and the values it sends are the ones typed there.
//  2. Selecting another item, leaving the screen, the page-wide flush and the page's close start the
//     waiting save at once instead of dropping it; a save that failed is tried once more by them.
//  3. Nothing is saved for an item before its stored values are known (`stored` was called for it):
//     a screen that has not read its item yet has no edits to save.
//  4. Saves go out one at a time, in order, and each compares its values with those last stored
//     when it starts, so an edit typed back to the stored text sends nothing.
//  5. While the stored book is being replaced (a restore) nothing is saved; what waits stays waiting.

import { errorText } from '../../lib/bridge';

export const AUTOSAVE_DELAY_MS = 1000;

export type AutosaveStatus = 'idle' | 'pending' | 'saving' | 'saved' | 'error';

export interface AutosaveDeps<V> {
    /** Writes the values of one item; `stored` is what was stored before (to send only what changed). */
    save(itemId: string, values: V, stored: V): Promise<void>;
    /** The shown item's status changed. */
    onStatus(status: AutosaveStatus, error: string | null): void;
    onSaved?(itemId: string, values: V): void;
    /** A save failed, for whatever item (the shown one or one the author has left). */
    onFailed?(itemId: string, error: unknown): void;
    equals?(a: V, b: V): boolean;
    delayMs?: number;
}

interface Job<V> {
    itemId: string;
    values: V;
}

/** Equality of plain values: objects by their own keys, arrays element by element. */
export function sameValues(a: unknown, b: unknown): boolean {
    if (Object.is(a, b)) return true;
    if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
    if (Array.isArray(a) !== Array.isArray(b)) return false;
    if (Array.isArray(a)) {
        const other = b as unknown[];
        return a.length === other.length && a.every((value, i) => sameValues(value, other[i]));
    }
    const left = a as Record<string, unknown>;
    const right = b as Record<string, unknown>;
    const keys = new Set([...Object.keys(left), ...Object.keys(right)]);
    for (const key of keys) if (!sameValues(left[key], right[key])) return false;
    return true;
}

export class Autosaver<V> {
    private itemId: string | null = null;
    private stored = new Map<string, V>();
    /** The newest unsaved values per item: waiting for the timer, or left by a failed save. */
    private unsaved = new Map<string, V>();
    private timer: ReturnType<typeof setTimeout> | null = null;
    private chain: Promise<void> = Promise.resolve();
    private held = false;
    private status: AutosaveStatus = 'idle';
    private error: string | null = null;

    constructor(private deps: AutosaveDeps<V>) {}

    /** Later callbacks (a component's newest closures) replace the earlier ones. */
    update(deps: AutosaveDeps<V>): void {
        this.deps = deps;
    }

    get currentStatus(): AutosaveStatus {
        return this.status;
    }

    get currentError(): string | null {
        return this.error;
    }

    /** The values last stored for the item, as far as this screen knows. */
    storedFor(itemId: string): V | undefined {
        return this.stored.get(itemId);
    }

    /** Values typed for this item that are not stored yet (a failed save), to show again on return. */
    unsavedFor(itemId: string): V | undefined {
        return this.unsaved.get(itemId);
    }

    /** The item shown now (or none). What waits for the former one is saved at once. */
    select(itemId: string | null): void {
        if (itemId === this.itemId) return;
        void this.flush();
        this.itemId = itemId;
        this.setStatus('idle', null);
    }

    /** What the backend holds for the item (after a read or a save made elsewhere); not an edit. */
    markStored(itemId: string, values: V): void {
        this.stored.set(itemId, values);
    }

    /** The author changed the shown item's values. */
    edit(values: V): void {
        const itemId = this.itemId;
        if (itemId === null || !this.stored.has(itemId)) return;
        this.cancelTimer();
        if (this.equal(values, this.stored.get(itemId) as V)) {
            this.unsaved.delete(itemId);
            this.setStatus('idle', null);
            return;
        }
        this.unsaved.set(itemId, values);
        // A failure stays on screen until the next save starts.
        if (this.status !== 'error') this.setStatus('pending', null);
        if (!this.held) this.timer = setTimeout(() => void this.flush(), this.deps.delayMs ?? AUTOSAVE_DELAY_MS);
    }

    /** Saves the shown item's values now, without the wait (after a generated profile, Retry). */
    saveNow(values?: V): Promise<void> {
        if (values !== undefined) this.edit(values);
        return this.flush();
    }

    /** Starts every unsaved save now; resolves once each has been answered. */
    flush(): Promise<void> {
        this.cancelTimer();
        if (this.held) return this.chain;
        for (const [itemId, values] of this.unsaved) this.enqueue({ itemId, values });
        this.unsaved.clear();
        return this.chain;
    }

    /** The items were deleted: what they wait for goes with them. */
    discard(itemIds: ReadonlySet<string>): void {
        for (const id of itemIds) {
            this.unsaved.delete(id);
            this.stored.delete(id);
        }
    }

    /** Nothing is saved until the returned function is called; it sends what waits then. */
    hold(): () => void {
        this.held = true;
        this.cancelTimer();
        return () => {
            this.held = false;
            void this.flush();
        };
    }

    /** The screen went away: its timer stops (it has flushed first). */
    dispose(): void {
        this.cancelTimer();
    }

    private enqueue(job: Job<V>): void {
        this.chain = this.chain.then(() => this.run(job));
    }

    private async run(job: Job<V>): Promise<void> {
        const stored = this.stored.get(job.itemId);
        if (stored === undefined || this.equal(job.values, stored)) {
            if (job.itemId === this.itemId && !this.unsaved.has(job.itemId)) this.setStatus('idle', null);
            return;
        }
        if (job.itemId === this.itemId) this.setStatus('saving', null);
        try {
            await this.deps.save(job.itemId, job.values, stored);
        } catch (error) {
            console.error('Failed to auto-save:', error);
            // A newer edit waits already and carries these edits with it.
            if (!this.unsaved.has(job.itemId)) this.unsaved.set(job.itemId, job.values);
            if (job.itemId === this.itemId) this.setStatus('error', errorText(error));
            this.deps.onFailed?.(job.itemId, error);
            return;
        }
        this.stored.set(job.itemId, job.values);
        if (job.itemId === this.itemId && !this.unsaved.has(job.itemId)) this.setStatus('saved', null);
        this.deps.onSaved?.(job.itemId, job.values);
    }

    private equal(a: V, b: V): boolean {
        return (this.deps.equals ?? sameValues)(a, b);
    }

    private cancelTimer(): void {
        if (this.timer !== null) clearTimeout(this.timer);
        this.timer = null;
    }

    private setStatus(status: AutosaveStatus, error: string | null): void {
        if (this.status === status && this.error === error) return;
        this.status = status;
        this.error = error;
        this.deps.onStatus(status, error);
    }
}
