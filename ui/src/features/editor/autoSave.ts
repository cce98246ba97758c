// The autosave chain of one editor.
//
//   change ──(1 s quiet)──▶ attempt 0 ──fail──(1 s)──▶ 1 ──fail──(2 s)──▶ 2 ──fail──(4 s)──▶ 3 ──fail──▶ "error"
//      ▲                        │ ok                                                      (Retry: attempt 0 again)
//      └── any change cancels ──┴──▶ "saved"
//
// Invariants, since this is where typed text could be lost:
//  1. A change is saved to the node it was typed in, never to another one.
//  2. Opening another node, closing the editor or the page-wide flush starts the waiting save (or
//     the waiting retry) at once instead of dropping it.
//  3. Before a save is sent its text is copied to local storage, and the copy is dropped only once a
//     save of that node has been answered with nothing newer waiting; the page's unload writes the
//     copy of a change still inside its one-second wait.
//  4. Opening a node is not an edit: its loaded document counts as saved.
//  5. While the stored book is being replaced (a restore), nothing is saved at all, not even as the
//     page unloads: the text on screen is the old one.
// Documents are compared, not their HTML: an unchanged top-level block is the same object, so the
// check costs nothing in a long chapter, and the HTML is written only when a save starts.
import { recovery } from './recovery';

export type SaveStatus = 'saved' | 'saving' | 'error';

export const SAVE_DELAY_MS = 1000;
export const RETRY_WAITS_MS = [1000, 2000, 4000];

export interface Comparable<D> {
    eq(other: D): boolean;
}

export interface AutoSaveDeps<D extends Comparable<D>> {
    serialize(doc: D): string;
    save(nodeId: string, html: string): Promise<void>;
    onStatus(status: SaveStatus): void;
    onSaved?(nodeId: string): void;
    /** All attempts failed; `retry` runs a new chain with the same node and text. */
    onFailed?(retry: () => void): void;
    delayMs?: number;
}

interface Waiting<D> {
    nodeId: string;
    doc: D;
    /** Set once the text has been written out (a retry waits with it). */
    html: string | null;
    attempt: number;
}

export class AutoSaver<D extends Comparable<D>> {
    private nodeId: string | null = null;
    private savedDoc: D | null = null;
    private baseHtml = '';
    private waiting: Waiting<D> | null = null;
    private timer: ReturnType<typeof setTimeout> | null = null;
    private status: SaveStatus = 'saved';
    private inFlight = new Set<Promise<void>>();
    private held = false;
    private frozen = false;
    /** Nodes deleted while their text was on its way: a failure there is no loss to report. */
    private gone = new Set<string>();

    constructor(private deps: AutoSaveDeps<D>) {}

    /** Where finished and failed saves are reported from now on. */
    report(to: Pick<AutoSaveDeps<D>, 'onSaved' | 'onFailed'>): void {
        this.deps = { ...this.deps, ...to };
    }

    get currentStatus(): SaveStatus {
        return this.status;
    }

    get openNodeId(): string | null {
        return this.nodeId;
    }

    /** A node was loaded (or none): what it holds is what is stored. The former node's wait is flushed. */
    open(nodeId: string | null, doc: D | null, storedHtml: string): void {
        void this.flush();
        this.nodeId = nodeId;
        this.savedDoc = doc;
        this.baseHtml = storedHtml;
        // The status shown is the open node's, and a node just loaded holds what is stored.
        if (nodeId) this.setStatus('saved');
    }

    /** The document changed. Ignored while no node is targeted (nothing loaded, a review open). */
    change(doc: D): void {
        if (!this.nodeId || this.held || this.frozen) return;
        this.cancelTimer();
        if (this.savedDoc && doc.eq(this.savedDoc)) {
            this.waiting = null;
            recovery.drop(this.nodeId);
            if (this.status !== 'error') this.setStatus('saved');
            return;
        }
        this.waiting = { nodeId: this.nodeId, doc, html: null, attempt: 0 };
        this.setStatus('saving');
        this.timer = setTimeout(() => void this.startWaiting(), this.deps.delayMs ?? SAVE_DELAY_MS);
    }

    /**
     * While generated text is under review nothing is saved by the timer: the waiting change keeps
     * its place (a flush or the page's unload still sends it) until `hold(false)` and the next change.
     */
    hold(held: boolean): void {
        this.held = held;
        if (held) this.cancelTimer();
    }

    /**
     * The stored book is about to be replaced: from now on nothing is saved, and what waits is
     * dropped (flush first to keep it). `thaw` ends it; the editor then reports its text again.
     */
    freeze(): void {
        this.frozen = true;
        this.cancelTimer();
        this.waiting = null;
    }

    thaw(): void {
        this.frozen = false;
    }

    /** Starts the waiting save now; resolves when every save on its way has been answered. */
    async flush(): Promise<void> {
        if (this.waiting) {
            this.cancelTimer();
            void this.startWaiting();
        }
        await Promise.allSettled([...this.inFlight]);
    }

    /** The page is going away: keep the waiting text where the next page finds it, then send it. */
    flushForUnload(): void {
        const waiting = this.waiting;
        if (!waiting) return;
        waiting.html ??= this.deps.serialize(waiting.doc);
        recovery.keep(waiting.nodeId, this.baseFor(waiting.nodeId), waiting.html);
        void this.flush();
    }

    /** The nodes were deleted: their waiting change and recovery copies go with them. */
    discard(nodeIds: ReadonlySet<string>): void {
        if (this.waiting && nodeIds.has(this.waiting.nodeId)) {
            this.cancelTimer();
            this.waiting = null;
        }
        for (const id of nodeIds) {
            recovery.drop(id);
            this.gone.add(id);
        }
        if (this.nodeId && nodeIds.has(this.nodeId)) this.nodeId = null;
    }

    /** Stops the timer without saving (the editor is gone and has flushed already). */
    dispose(): void {
        this.cancelTimer();
    }

    private baseFor(nodeId: string): string {
        return nodeId === this.nodeId ? this.baseHtml : '';
    }

    private cancelTimer(): void {
        if (this.timer !== null) clearTimeout(this.timer);
        this.timer = null;
    }

    private setStatus(status: SaveStatus): void {
        if (this.status === status) return;
        this.status = status;
        this.deps.onStatus(status);
    }

    private startWaiting(): Promise<void> {
        const waiting = this.waiting;
        this.waiting = null;
        this.timer = null;
        if (!waiting) return Promise.resolve();
        if (waiting.html === null) {
            waiting.html = this.deps.serialize(waiting.doc);
            recovery.keep(waiting.nodeId, this.baseFor(waiting.nodeId), waiting.html);
        }
        const attempt = this.attempt(waiting);
        this.inFlight.add(attempt);
        void attempt.finally(() => this.inFlight.delete(attempt));
        return attempt;
    }

    private async attempt(job: Waiting<D>): Promise<void> {
        // A retry that comes due while the book is replaced would write the old text over it.
        if (this.frozen) return;
        const html = job.html as string;
        try {
            await this.deps.save(job.nodeId, html);
        } catch (error) {
            console.error('Failed to auto-save:', error);
            this.failed(job);
            return;
        }
        const newerWaiting = this.waiting?.nodeId === job.nodeId;
        if (job.nodeId === this.nodeId) {
            this.savedDoc = job.doc;
            this.baseHtml = html;
            if (!newerWaiting) this.setStatus('saved');
        }
        if (!newerWaiting) recovery.drop(job.nodeId);
        this.deps.onSaved?.(job.nodeId);
    }

    private failed(job: Waiting<D>): void {
        if (this.gone.has(job.nodeId)) return;
        // A newer change of the same node has its own save coming; this text is outdated.
        if (this.waiting?.nodeId === job.nodeId) return;
        const wait = RETRY_WAITS_MS[job.attempt];
        if (wait === undefined) {
            if (job.nodeId === this.nodeId) this.setStatus('error');
            this.deps.onFailed?.(() => this.retry({ ...job, attempt: 0 }));
            return;
        }
        const next = { ...job, attempt: job.attempt + 1 };
        if (job.nodeId !== this.nodeId) {
            // The author has moved on: retry in the background without touching the shown status.
            setTimeout(() => void this.run(next), wait);
            return;
        }
        this.waiting = next;
        this.timer = setTimeout(() => void this.startWaiting(), wait);
    }

    private retry(job: Waiting<D>): void {
        if (job.nodeId === this.nodeId) {
            this.cancelTimer();
            this.setStatus('saving');
        }
        void this.run(job);
    }

    private run(job: Waiting<D>): Promise<void> {
        const attempt = this.attempt(job);
        this.inFlight.add(attempt);
        void attempt.finally(() => this.inFlight.delete(attempt));
        return attempt;
    }
}
