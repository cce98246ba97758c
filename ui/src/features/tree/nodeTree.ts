// The pure core of the manuscript tree: building the tree from the flat node list, the visible rows,
// and the moves (drop, indent, outdent) as the arguments of one reorder call. The components only
// draw what these return and send it.
import type { Node } from '../../lib/records';

export interface TreeEntry extends Node {
    children: TreeEntry[];
}

export interface VisibleRow {
    entry: TreeEntry;
    depth: number;
}

/** One reorder call: the node becomes a child of `newParentId` (null: top level) at `newOrderIndex`. */
export interface Move {
    nodeId: string;
    newParentId: string | null;
    newOrderIndex: number;
}

// Array.prototype.sort is stable, so equal indices keep the order of the list.
function byOrderIndex(entries: TreeEntry[]): void {
    entries.sort((a, b) => (a.order_index ?? 0) - (b.order_index ?? 0));
    for (const entry of entries) byOrderIndex(entry.children);
}

/**
 * Roots of the tree: a node whose parent is missing from the list (or who has none) is a root. A
 * parent chain that loops back on itself never reaches a root, so its members become roots rather
 * than vanish from the panel.
 */
export function buildNodeTree(nodes: Node[]): TreeEntry[] {
    const entries = new Map<string, TreeEntry>();
    for (const node of nodes) entries.set(node.id, { ...node, children: [] });
    const reachable = new Set<string>();
    const roots: TreeEntry[] = [];
    const parentOf = (entry: TreeEntry) => (entry.parent_id ? entries.get(entry.parent_id) : undefined);

    const isInCycle = (entry: TreeEntry): boolean => {
        const seen = new Set<string>([entry.id]);
        for (let at = parentOf(entry); at; at = parentOf(at)) {
            if (reachable.has(at.id)) return false;
            if (seen.has(at.id)) return true;
            seen.add(at.id);
        }
        return false;
    };

    for (const entry of entries.values()) {
        const parent = parentOf(entry);
        if (parent && !isInCycle(entry)) parent.children.push(entry);
        else roots.push(entry);
        reachable.add(entry.id);
    }
    byOrderIndex(roots);
    return roots;
}

/** The rows on screen: each root, followed by its children's rows when it is expanded. */
export function visibleRows(roots: TreeEntry[], expanded: ReadonlySet<string>): VisibleRow[] {
    const rows: VisibleRow[] = [];
    // An explicit stack: a deep manuscript must not exhaust the call stack.
    const stack: VisibleRow[] = roots.map((entry) => ({ entry, depth: 0 })).reverse();
    while (stack.length) {
        const row = stack.pop() as VisibleRow;
        rows.push(row);
        if (expanded.has(row.entry.id)) {
            for (let i = row.entry.children.length - 1; i >= 0; i--) {
                stack.push({ entry: row.entry.children[i] as TreeEntry, depth: row.depth + 1 });
            }
        }
    }
    return rows;
}

/** The ids of a node and everything below it in the flat list. */
export function subtreeIds(nodes: Node[], rootId: string): Set<string> {
    const childrenOf = new Map<string, string[]>();
    for (const node of nodes) {
        if (!node.parent_id) continue;
        const list = childrenOf.get(node.parent_id) ?? [];
        list.push(node.id);
        childrenOf.set(node.parent_id, list);
    }
    const ids = new Set<string>([rootId]);
    const stack = [rootId];
    while (stack.length) {
        for (const child of childrenOf.get(stack.pop() as string) ?? []) {
            if (!ids.has(child)) {
                ids.add(child);
                stack.push(child);
            }
        }
    }
    return ids;
}

/** The ids of the entries above a node, nearest first. */
export function ancestorIds(nodes: Node[], nodeId: string): string[] {
    const byId = new Map(nodes.map((node) => [node.id, node]));
    const ids: string[] = [];
    for (let at = byId.get(nodeId)?.parent_id; at && at !== nodeId && byId.has(at) && !ids.includes(at); ) {
        ids.push(at);
        at = byId.get(at)?.parent_id;
    }
    return ids;
}

export type DropOutcome = { kind: 'none' } | { kind: 'refused' } | { kind: 'move'; move: Move };

/**
 * A drop of one visible row on another makes the dragged node the target's sibling at the target's
 * place. A target inside the dragged node's own subtree would make the node its own ancestor.
 */
export function dropMove(rows: VisibleRow[], draggedId: string, targetId: string | null): DropOutcome {
    if (!targetId || targetId === draggedId) return { kind: 'none' };
    const dragged = rows.find((row) => row.entry.id === draggedId)?.entry;
    const target = rows.find((row) => row.entry.id === targetId)?.entry;
    if (!dragged || !target) return { kind: 'none' };
    if (containsEntry(dragged, targetId)) return { kind: 'refused' };
    return {
        kind: 'move',
        move: { nodeId: draggedId, newParentId: target.parent_id ?? null, newOrderIndex: target.order_index ?? 0 },
    };
}

function containsEntry(root: TreeEntry, id: string): boolean {
    const stack = [...root.children];
    while (stack.length) {
        const entry = stack.pop() as TreeEntry;
        if (entry.id === id) return true;
        stack.push(...entry.children);
    }
    return false;
}

/** The row directly above becomes the parent; the node goes after its last child. */
export function indentMove(rows: VisibleRow[], nodeId: string): Move | null {
    const at = rows.findIndex((row) => row.entry.id === nodeId);
    if (at <= 0) return null;
    const parent = (rows[at - 1] as VisibleRow).entry;
    const children = parent.children.filter((child) => child.id !== nodeId);
    const last = children.reduce((max, child) => Math.max(max, child.order_index ?? 0), -1);
    return { nodeId, newParentId: parent.id, newOrderIndex: last + 1 };
}

/** The node moves up one level, right after its former parent. */
export function outdentMove(nodes: Node[], nodeId: string): Move | null {
    const byId = new Map(nodes.map((node) => [node.id, node]));
    const parentId = byId.get(nodeId)?.parent_id;
    const parent = parentId ? byId.get(parentId) : undefined;
    if (!parent) return null;
    return { nodeId, newParentId: parent.parent_id ?? null, newOrderIndex: (parent.order_index ?? 0) + 1 };
}

/** The word badge: the count below 1000, else thousands with one decimal; none for 0 or less. */
export function wordBadge(count: number | null | undefined): string | null {
    if (!count || count <= 0) return null;
    return count < 1000 ? String(count) : `${(count / 1000).toFixed(1)}k`;
}

export const STATUS_COLOURS: Record<string, string> = {
    draft: 'grey',
    in_progress: 'yellow',
    review: 'blue',
    final: 'green',
};

/** The label of a row by the node type the tree shows. */
export function itemLabelKey(nodeType: string): string {
    switch (nodeType) {
        case 'chapter':
            return 'tree.items.chapter';
        case 'character':
            return 'tree.items.character';
        case 'setting':
            return 'tree.items.lore';
        case 'timeline':
            return 'tree.items.event';
        default:
            return 'tree.items.item';
    }
}
