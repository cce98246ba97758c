// Which node the chapter keys open: the row after or before the open one, or the nth row on screen.
import type { Node } from '../../lib/records';

export type ChapterStep = { kind: 'next' } | { kind: 'previous' } | { kind: 'position'; index: number };

/** With no open node among the rows, "next" starts at the top and "previous" at the bottom. */
export function chapterToOpen(rows: Node[], openId: string | null, step: ChapterStep): Node | null {
    if (step.kind === 'position') return rows[step.index] ?? null;
    const at = openId ? rows.findIndex((row) => row.id === openId) : -1;
    if (at < 0) return (step.kind === 'next' ? rows[0] : rows[rows.length - 1]) ?? null;
    return rows[step.kind === 'next' ? at + 1 : at - 1] ?? null;
}
