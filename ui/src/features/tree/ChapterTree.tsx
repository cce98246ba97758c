// The book's nodes as a tree the author opens, renames, deletes, reorders by dragging and nests by
// indenting. Every move is one reorder call followed by a reload, so the tree always shows what is
// stored. Also used by the story-bible panels with another node type.
import {
    closestCenter,
    DndContext,
    KeyboardSensor,
    PointerSensor,
    useSensor,
    useSensors,
    type DragEndEvent,
} from '@dnd-kit/core';
import { SortableContext, sortableKeyboardCoordinates, verticalListSortingStrategy } from '@dnd-kit/sortable';
import { useCallback, useEffect, useImperativeHandle, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent, type Ref } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { ConfirmDialog } from '../../components/ConfirmDialog';
import { errorText } from '../../lib/bridge';
import { notifyChange, useChanges, type ChangeKind } from '../../lib/changes';
import { api } from '../../lib/commandClient';
import type { Node, NodeType } from '../../lib/records';
import { ChapterTreeItem, rowLabels } from './ChapterTreeItem';
import {
    ancestorIds,
    buildNodeTree,
    dropMove,
    indentMove,
    itemLabelKey,
    outdentMove,
    subtreeIds,
    visibleRows,
    type Move,
} from './nodeTree';
import './tree.css';

/** Drags start after the pointer moved this far, so plain clicks never drag. */
export const DRAG_START_DISTANCE_PX = 5;

// Characters and lore entries have panels of their own.
const NOT_IN_MANUSCRIPT = new Set(['character', 'setting']);

/** The kind of change a tree of these nodes shows, and names when it renames or deletes one. */
function changeKindOf(nodeType: NodeType): ChangeKind {
    if (nodeType === 'character') return 'characters';
    if (nodeType === 'setting') return 'lore';
    return 'nodes';
}

export interface ChapterTreeHandle {
    /** The visible rows' nodes, top to bottom. */
    visibleNodes: () => Node[];
    /** Shows the node's row (expanding the entries above it) with its title in a text box. */
    renameNode: (nodeId: string) => void;
    /** Asks the delete confirmation for the node, as its row's delete button does. */
    deleteNode: (nodeId: string) => void;
}

export interface ChapterTreeProps {
    ref?: Ref<ChapterTreeHandle>;
    bookId: string;
    onSelectNode: (node: Node) => void;
    nodeType?: NodeType;
    /** The ids of a deleted node and its whole subtree, after the backend removed them. */
    onNodesDeleted?: (ids: Set<string>) => void;
}

export function ChapterTree({
    ref,
    bookId,
    onSelectNode,
    nodeType = 'chapter',
    onNodesDeleted,
}: ChapterTreeProps) {
    const { t, i18n } = useTranslation();
    const language = i18n.resolvedLanguage;
    const labels = useMemo(() => rowLabels(t, language), [t, language]);
    const [nodes, setNodes] = useState<Node[]>([]);
    const [loaded, setLoaded] = useState(false);
    const [expanded, setExpanded] = useState<Set<string>>(() => new Set());
    const [reloads, setReloads] = useState(0);
    const [renamingId, setRenamingId] = useState<string | null>(null);
    const [pendingTitles, setPendingTitles] = useState<Record<string, string>>({});
    const [toDelete, setToDelete] = useState<Node | null>(null);
    const [focusedId, setFocusedId] = useState<string | null>(null);
    const [dragging, setDragging] = useState(false);
    const treeRef = useRef<HTMLDivElement>(null);
    const loadFailed = useRef(false);
    const changeKind = changeKindOf(nodeType);
    const changes = useChanges(changeKind);

    const itemLabel = t(itemLabelKey(nodeType));
    const roots = useMemo(() => buildNodeTree(nodes), [nodes]);
    const rows = useMemo(() => visibleRows(roots, expanded), [roots, expanded]);
    const rowIds = useMemo(() => rows.map((row) => row.entry.id), [rows]);
    const reload = useCallback(() => setReloads((n) => n + 1), []);

    // The sortable list treats its items as changed for one render after they change, and makes every
    // row draw again in the render after that. The tree's first rows are therefore drawn one render
    // after the list has their ids, in a render that follows at once from this layout effect (nothing
    // is painted between the two): a long list is drawn once instead of twice.
    const [rowsDrawn, setRowsDrawn] = useState(false);
    useLayoutEffect(() => {
        // The second render is the point here.
        // eslint-disable-next-line react-hooks/set-state-in-effect
        if (!rowsDrawn && rowIds.length > 0) setRowsDrawn(true);
    }, [rowsDrawn, rowIds.length]);

    useEffect(() => {
        let current = true;
        const load = nodeType === 'chapter' ? api.getNodes(bookId) : api.getNodesByType(bookId, nodeType);
        load.then(
            (list) => {
                if (!current) return;
                const shown = nodeType === 'chapter' ? list.filter((n) => !NOT_IN_MANUSCRIPT.has(n.type)) : list;
                setNodes(shown);
                setPendingTitles({});
                setLoaded(true);
                loadFailed.current = false;
            },
            (error: unknown) => {
                if (!current) return;
                console.error('Failed to load nodes:', errorText(error));
                // What is shown stays; a run of failures is reported once.
                if (!loadFailed.current) toast.error(t('tree.loadFailed', { error: errorText(error) }));
                loadFailed.current = true;
                setLoaded(true);
            },
        );
        return () => {
            current = false;
        };
    }, [bookId, nodeType, changes, reloads, t]);

    const toggle = useCallback((id: string) => {
        setExpanded((set) => {
            const next = new Set(set);
            if (!next.delete(id)) next.add(id);
            return next;
        });
    }, []);

    const runMove = async (move: Move | null, failure: string, expand?: string) => {
        if (!move) return;
        try {
            await api.reorderNodes(move.nodeId, move.newParentId, move.newOrderIndex);
            if (expand) setExpanded((set) => new Set(set).add(expand));
        } catch (error) {
            console.error(failure, errorText(error));
            toast.error(t('tree.moveFailed', { error: errorText(error) }));
        }
        reload();
    };

    const onDragStart = useCallback(() => setDragging(true), []);
    const onDragCancel = useCallback(() => setDragging(false), []);
    const onDragEnd = ({ active, over }: DragEndEvent) => {
        setDragging(false);
        const outcome = dropMove(rows, String(active.id), over ? String(over.id) : null);
        if (outcome.kind === 'refused') toast.error(t('tree.moveIntoOwnSubtree'));
        if (outcome.kind === 'move') void runMove(outcome.move, 'Failed to reorder nodes:');
    };

    const commitRename = async (node: Node, title: string) => {
        setRenamingId(null);
        if (!title) {
            toast.error(t('tree.titleEmpty'));
            return;
        }
        if (title === node.title) return;
        setPendingTitles((p) => ({ ...p, [node.id]: title }));
        try {
            await api.updateNodeTitle(node.id, title);
            notifyChange(changeKind);
        } catch (error) {
            console.error('Failed to update node title:', errorText(error));
            toast.error(t('tree.renameFailed', { error: errorText(error) }));
            setPendingTitles(({ [node.id]: _, ...rest }) => rest);
        }
    };

    const confirmDelete = async (node: Node) => {
        const removed = subtreeIds(nodes, node.id);
        try {
            await api.deleteNode(node.id);
            toast.success(t('tree.deleted', { title: node.title }));
            onNodesDeleted?.(removed);
            notifyChange(changeKind);
        } catch (error) {
            console.error('Failed to delete node:', errorText(error));
            toast.error(t('tree.deleteFailed', { error: errorText(error) }));
        }
    };

    // Rows are memoised; their callbacks stay the same functions and read the latest state here.
    const latest = useRef({ rows, nodes, runMove, commitRename });
    useLayoutEffect(() => {
        latest.current = { rows, nodes, runMove, commitRename };
    });
    const onIndent = useCallback((id: string) => {
        const move = indentMove(latest.current.rows, id);
        void latest.current.runMove(move, 'Failed to indent node:', move?.newParentId ?? undefined);
    }, []);
    const onOutdent = useCallback((id: string) => {
        void latest.current.runMove(outdentMove(latest.current.nodes, id), 'Failed to outdent node:');
    }, []);
    const onCommitRename = useCallback((node: Node, title: string) => void latest.current.commitRename(node, title), []);
    const onCancelRename = useCallback(() => setRenamingId(null), []);

    useImperativeHandle(ref, () => ({
        visibleNodes: () => rows.map((row) => row.entry),
        renameNode: (nodeId) => {
            if (!nodes.some((n) => n.id === nodeId)) return;
            setExpanded((set) => new Set([...set, ...ancestorIds(nodes, nodeId)]));
            setRenamingId(nodeId);
        },
        deleteNode: (nodeId) => {
            const node = nodes.find((n) => n.id === nodeId);
            if (node) setToDelete(node);
        },
    }));

    // Arrow keys move between rows and open or close entries; the rows themselves handle Enter.
    const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
        const target = event.target as HTMLElement;
        if (target.getAttribute('role') !== 'treeitem' || event.defaultPrevented) return;
        const at = rowIds.indexOf(target.dataset.nodeId ?? '');
        const row = rows[at];
        if (!row) return;
        let next: string | undefined;
        switch (event.key) {
            case 'ArrowDown':
                next = rowIds[at + 1];
                break;
            case 'ArrowUp':
                next = rowIds[at - 1];
                break;
            case 'Home':
                next = rowIds[0];
                break;
            case 'End':
                next = rowIds[rowIds.length - 1];
                break;
            case 'ArrowRight':
                if (row.entry.children.length && !expanded.has(row.entry.id)) toggle(row.entry.id);
                else next = row.entry.children[0]?.id;
                break;
            case 'ArrowLeft':
                if (expanded.has(row.entry.id)) toggle(row.entry.id);
                else if (row.depth > 0) next = row.entry.parent_id ?? undefined;
                break;
            default:
                return;
        }
        event.preventDefault();
        if (next) {
            setFocusedId(next);
            const rowsOnScreen = treeRef.current?.querySelectorAll<HTMLElement>('[role="treeitem"]') ?? [];
            [...rowsOnScreen].find((element) => element.dataset.nodeId === next)?.focus();
        }
    };

    const sensors = useSensors(
        useSensor(PointerSensor, { activationConstraint: { distance: DRAG_START_DISTANCE_PX } }),
        useSensor(KeyboardSensor, {
            coordinateGetter: sortableKeyboardCoordinates,
            // Enter opens a row, so only Space picks one up.
            keyboardCodes: { start: ['Space'], cancel: ['Escape'], end: ['Space', 'Enter'] },
        }),
    );

    if (loaded && nodes.length === 0) {
        return <div className="tree-empty muted">{t('tree.empty')}</div>;
    }

    const tabStop = focusedId && rowIds.includes(focusedId) ? focusedId : rowIds[0];
    return (
        <>
            <DndContext
                sensors={sensors}
                collisionDetection={closestCenter}
                onDragStart={onDragStart}
                onDragEnd={onDragEnd}
                onDragCancel={onDragCancel}
            >
                <SortableContext items={rowIds} strategy={verticalListSortingStrategy}>
                    <div
                        ref={treeRef}
                        role="tree"
                        aria-label={t('tree.label')}
                        className={`chapter-tree ${dragging ? 'is-dragging' : ''}`}
                        onKeyDown={onKeyDown}
                        onFocus={(e) => {
                            const id = (e.target as HTMLElement).dataset.nodeId;
                            if (id) setFocusedId(id);
                        }}
                    >
                        {rowsDrawn &&
                            rows.map(({ entry, depth }) => (
                                <ChapterTreeItem
                                    key={entry.id}
                                    node={entry}
                                    depth={depth}
                                    isExpanded={expanded.has(entry.id)}
                                    onToggleExpand={toggle}
                                    onSelectNode={onSelectNode}
                                    onIndent={onIndent}
                                    onOutdent={onOutdent}
                                    showWordCount={nodeType === 'chapter'}
                                    isRenaming={renamingId === entry.id}
                                    onStartRename={setRenamingId}
                                    onCommitRename={onCommitRename}
                                    onCancelRename={onCancelRename}
                                    onRequestDelete={setToDelete}
                                    pendingTitle={pendingTitles[entry.id]}
                                    tabIndex={entry.id === tabStop ? 0 : -1}
                                    labels={labels}
                                />
                            ))}
                    </div>
                </SortableContext>
            </DndContext>
            <ConfirmDialog
                isOpen={toDelete !== null}
                onClose={() => setToDelete(null)}
                onConfirm={() => toDelete && void confirmDelete(toDelete)}
                title={t('tree.deleteTitle', { item: itemLabel })}
                message={t('tree.deleteMessage', { title: toDelete?.title ?? '' })}
                confirmText={t('tree.delete')}
                cancelText={t('common.cancel')}
                variant="danger"
            />
        </>
    );
}
