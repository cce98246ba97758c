// What a screen under test announced through lib/changes.ts, in order, for the running test only.
import { onTestFinished, vi, type Mock } from 'vitest';

import { subscribeChanges, type ChangeKind } from '../lib/changes';

export function recordChanges(): ChangeKind[] {
    const heard: ChangeKind[] = [];
    onTestFinished(subscribeChanges((kind) => heard.push(kind)));
    return heard;
}

/** A mock called once for each announced change of `kind`, for the running test only. */
export function changeSpy(kind: ChangeKind): Mock<() => void> {
    const spy = vi.fn<() => void>();
    onTestFinished(subscribeChanges((heard) => heard === kind && spy()));
    return spy;
}
