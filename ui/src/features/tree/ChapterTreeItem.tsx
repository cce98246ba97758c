// One row of the manuscript tree: chevron, status dot, title, word badge and the move and delete
// buttons. The row is a sortable item; while its title is being edited it cannot be dragged.
import { useSortable } from '@dnd-kit/sortable';
import { CSS } from '@dnd-kit/utilities';
import type { TFunction } from 'i18next';
import { memo, useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type ReactNode } from 'react';

import type { Node } from '../../lib/records';
import { STATUS_COLOURS, wordBadge, type TreeEntry } from './nodeTree';

const STATUS_KEYS: Record<string, string> = {
    draft: 'tree.status.draft',
    in_progress: 'tree.status.in_progress',
    review: 'tree.status.review',
    final: 'tree.status.final',
};

/** The rows' texts, looked up once for the whole tree rather than by each of its rows. */
export interface RowLabels {
    expand: string;
    collapse: string;
    indent: string;
    outdent: string;
    delete: string;
    rename: string;
    status: (status: string) => string;
    wordCount: (count: number) => string;
}

export function rowLabels(t: TFunction, language: string | undefined): RowLabels {
    return {
        expand: t('tree.expand'),
        collapse: t('tree.collapse'),
        indent: t('tree.indent'),
        outdent: t('tree.outdent'),
        delete: t('tree.delete'),
        rename: t('tree.titleLabel'),
        status: cachedStatus(t),
        // The detected language can be a locale name Intl refuses (a "C" system locale); the resolved
        // one is always a table we have.
        wordCount: (count) => t('tree.wordCount', { count: count.toLocaleString(language) }),
    };
}

// A translation costs a good deal more than a lookup, and every row of a long list asks for one of
// the same few statuses.
function cachedStatus(t: TFunction): (status: string) => string {
    const texts = new Map<string, string>();
    return (status) => {
        let text = texts.get(status);
        if (text === undefined) {
            text = t(STATUS_KEYS[status] ?? 'tree.status.unknown');
            texts.set(status, text);
        }
        return text;
    };
}

/** One of the rows' icons, drawn by the stylesheet. */
function TreeIcon({ name }: { name: 'chevron-down' | 'chevron-right' | 'indent' | 'outdent' | 'delete' }) {
    return <span className={`tree-icon tree-icon-${name}`} aria-hidden />;
}

export interface ChapterTreeItemProps {
    node: TreeEntry;
    depth: number;
    isExpanded: boolean;
    onToggleExpand: (id: string) => void;
    onSelectNode: (node: Node) => void;
    onIndent: (id: string) => void;
    onOutdent: (id: string) => void;
    /** Chapter rows show their word counts; characters and lore entries do not. */
    showWordCount?: boolean;
    isRenaming: boolean;
    onStartRename: (id: string) => void;
    /** Called once per edit with the trimmed title; the tree decides whether anything is sent. */
    onCommitRename: (node: Node, title: string) => void;
    onCancelRename: () => void;
    onRequestDelete: (node: Node) => void;
    /** The title shown while a rename is on its way. */
    pendingTitle?: string;
    tabIndex: number;
    labels: RowLabels;
}

// While a row is dragged the sortable hook wakes every row on each pointer move, so the hook lives in
// a thin wrapper that draws only the row's own element; the row's contents are a memoised body that
// re-renders only when its own props change.
export const ChapterTreeItem = memo(function ChapterTreeItem({
    onSelectNode,
    onStartRename,
    ...bodyProps
}: ChapterTreeItemProps) {
    const { node, depth, isExpanded, onToggleExpand, isRenaming, pendingTitle, tabIndex } = bodyProps;
    const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
        id: node.id,
        disabled: isRenaming,
    });
    const hasChildren = node.children.length > 0;
    const title = pendingTitle ?? node.title;

    const select = () => {
        if (isRenaming) return;
        onSelectNode(node);
        if (hasChildren) onToggleExpand(node.id);
    };

    const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
        listeners?.onKeyDown?.(event);
        if (event.defaultPrevented || isRenaming || event.target !== event.currentTarget) return;
        if (event.key === 'Enter') {
            event.preventDefault();
            onSelectNode(node);
        }
    };

    return (
        <div
            ref={(element) => {
                setNodeRef(element);
                setActivatorNodeRef(element);
            }}
            {...attributes}
            {...listeners}
            role="treeitem"
            // The sortable's own button states do not describe a tree row (a row being renamed is
            // not disabled, and rows are never pressed).
            aria-disabled={undefined}
            aria-pressed={undefined}
            aria-level={depth + 1}
            aria-expanded={hasChildren ? isExpanded : undefined}
            aria-label={title}
            tabIndex={tabIndex}
            data-node-id={node.id}
            className={`tree-row ${isDragging ? 'is-dragging' : ''}`}
            // A top-level row at rest has the stylesheet's indent and no style of its own, so the browser
            // can share one computed style among the hundreds of such rows in a list.
            style={
                depth > 0 || transform || transition
                    ? { paddingLeft: depth * 12 + 8, transform: CSS.Transform.toString(transform), transition }
                    : undefined
            }
            onClick={select}
            onDoubleClick={() => onStartRename(node.id)}
            onKeyDown={onKeyDown}
        >
            <RowBody {...bodyProps} />
        </div>
    );
});

type RowBodyProps = Omit<ChapterTreeItemProps, 'onSelectNode' | 'onStartRename'>;

/**
 * A reload (after every save of a chapter) hands each row a new node object: the row is drawn again
 * only when what it shows of the node changed, or any other prop. Its callbacks take the node for its
 * id and title, which are among those compared.
 */
function sameRowBody(a: RowBodyProps, b: RowBodyProps): boolean {
    for (const key of Object.keys({ ...a, ...b }) as (keyof RowBodyProps)[]) {
        if (key !== 'node' && a[key] !== b[key]) return false;
    }
    const [x, y] = [a.node, b.node];
    return (
        x === y ||
        (x.id === y.id &&
            x.title === y.title &&
            x.status === y.status &&
            x.word_count === y.word_count &&
            (x.children.length > 0) === (y.children.length > 0))
    );
}

const RowBody = memo(function RowBody({
    node,
    depth,
    isExpanded,
    onToggleExpand,
    onIndent,
    onOutdent,
    showWordCount = true,
    isRenaming,
    onCommitRename,
    onCancelRename,
    onRequestDelete,
    pendingTitle,
    tabIndex,
    labels,
}: RowBodyProps) {
    const hasChildren = node.children.length > 0;
    const title = pendingTitle ?? node.title;
    const badge = showWordCount ? wordBadge(node.word_count) : null;
    const statusColour = node.status ? STATUS_COLOURS[node.status] : undefined;

    const stop = (action: () => void) => (event: MouseEvent) => {
        event.stopPropagation();
        action();
    };

    return (
        <>
            <button
                type="button"
                className={`tree-chevron ${hasChildren ? '' : 'is-placeholder'}`}
                aria-label={isExpanded ? labels.collapse : labels.expand}
                tabIndex={-1}
                aria-hidden={!hasChildren}
                onClick={stop(() => hasChildren && onToggleExpand(node.id))}
            >
                {/* A childless row's chevron only keeps the titles aligned: it is never seen, so it
                    draws no icon (a list of three hundred characters spares as many). */}
                {hasChildren &&
                    <TreeIcon name={isExpanded ? 'chevron-down' : 'chevron-right'} />}
            </button>
            {statusColour && (
                <span
                    className={`status-dot status-${statusColour}`}
                    title={labels.status(node.status)}
                    data-testid="status-dot"
                />
            )}
            {isRenaming ? (
                <RenameBox
                    title={node.title}
                    label={labels.rename}
                    onCommit={(value) => onCommitRename(node, value)}
                    onCancel={onCancelRename}
                />
            ) : (
                <span className="tree-title" title={title}>
                    {title}
                </span>
            )}
            {badge && (
                <span className="badge word-badge" title={labels.wordCount(node.word_count)}>
                    {badge}
                </span>
            )}
            <span className="row-actions">
                {depth > 0 && (
                    <RowButton tabIndex={tabIndex} label={labels.outdent} onClick={stop(() => onOutdent(node.id))}>
                        <TreeIcon name="outdent" />
                    </RowButton>
                )}
                <RowButton tabIndex={tabIndex} label={labels.indent} onClick={stop(() => onIndent(node.id))}>
                    <TreeIcon name="indent" />
                </RowButton>
                <RowButton tabIndex={tabIndex} label={labels.delete} danger onClick={stop(() => onRequestDelete(node))}>
                    <TreeIcon name="delete" />
                </RowButton>
            </span>
        </>
    );
}, sameRowBody);

interface RowButtonProps {
    label: string;
    danger?: boolean;
    tabIndex: number;
    onClick: (event: MouseEvent) => void;
    children: ReactNode;
}

// In the tab order only on the row that is the tree's tab stop, so Tab does not walk every row.
function RowButton({ label, danger = false, tabIndex, onClick, children }: RowButtonProps) {
    return (
        <button
            type="button"
            className={`icon-button ${danger ? 'danger' : ''}`}
            tabIndex={tabIndex}
            aria-label={label}
            title={label}
            onClick={onClick}
        >
            {children}
        </button>
    );
}

interface RenameBoxProps {
    title: string;
    label: string;
    onCommit: (title: string) => void;
    onCancel: () => void;
}

/** The title as a text box: Enter or leaving it commits once, Escape gives the old title back. */
function RenameBox({ title, label, onCommit, onCancel }: RenameBoxProps) {
    const [value, setValue] = useState(title);
    const done = useRef(false);
    const input = useRef<HTMLInputElement>(null);

    useEffect(() => {
        input.current?.focus();
        input.current?.select();
    }, []);

    const finish = (commit: boolean) => {
        if (done.current) return;
        done.current = true;
        if (commit) onCommit(value.trim());
        else onCancel();
    };

    return (
        <input
            ref={input}
            className="tree-rename"
            aria-label={label}
            value={value}
            onChange={(e) => setValue(e.target.value)}
            onClick={(e) => e.stopPropagation()}
            onDoubleClick={(e) => e.stopPropagation()}
            onBlur={() => finish(true)}
            onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === 'Enter') {
                    e.preventDefault();
                    finish(true);
                } else if (e.key === 'Escape') {
                    e.preventDefault();
                    finish(false);
                }
            }}
        />
    );
}
