// The manuscript panel: the book's header, its tree, and the new-chapter, brainstorm, search and
// export buttons. Its handle carries the chapter keys to the node open in the editor.
import { BookOpen, Download, Lightbulb, Plus, Search } from 'lucide-react';
import { useImperativeHandle, useRef, useState, type Ref } from 'react';
import { useTranslation } from 'react-i18next';

import type { Book, Node } from '../../lib/records';
import { chapterToOpen, type ChapterStep } from './chapterKeys';
import { ChapterTree, type ChapterTreeHandle } from './ChapterTree';
import { ExportDialog } from './ExportDialog';
import { SearchDialog } from './SearchDialog';

export interface ChapterListHandle {
    openSearch: () => void;
    /** The title of the open node's row becomes a text box. */
    renameNode: (nodeId: string) => void;
    /** The delete confirmation for the open node. */
    deleteNode: (nodeId: string) => void;
    /** Opens the row after or before the open node, or the nth row, as a pick in the tree does. */
    openRow: (openId: string | null, step: ChapterStep) => void;
}

export interface ChapterListProps {
    ref?: Ref<ChapterListHandle>;
    activeBook: Book | null;
    onSelectNode: (node: Node) => void;
    onCreateChapter: () => void;
    onBrainstorm: () => void;
    /** The ids of a deleted subtree, so whatever shows one of them can let it go. */
    onNodesDeleted?: (ids: Set<string>) => void;
}

export function ChapterList({
    ref,
    activeBook,
    onSelectNode,
    onCreateChapter,
    onBrainstorm,
    onNodesDeleted,
}: ChapterListProps) {
    const { t } = useTranslation();
    const [searchOpen, setSearchOpen] = useState(false);
    const [exportOpen, setExportOpen] = useState(false);
    const [currentNodeId, setCurrentNodeId] = useState<string | null>(null);
    const tree = useRef<ChapterTreeHandle>(null);

    const pick = (node: Node) => {
        setCurrentNodeId(node.id);
        onSelectNode(node);
    };

    useImperativeHandle(ref, () => ({
        openSearch: () => setSearchOpen(true),
        renameNode: (nodeId) => tree.current?.renameNode(nodeId),
        deleteNode: (nodeId) => tree.current?.deleteNode(nodeId),
        openRow: (openId, step) => {
            const node = chapterToOpen(tree.current?.visibleNodes() ?? [], openId, step);
            if (node) pick(node);
        },
    }));

    return (
        <div className="side-panel chapter-list">
            <header className="chapter-list-header">
                <BookOpen size={18} aria-hidden />
                <div>
                    <div className="chapter-list-title">{activeBook?.title ?? 'Velmora'}</div>
                    <div className="muted">{activeBook?.author || t('common.unknownAuthor')}</div>
                </div>
            </header>
            <div id="chapter-tree" className="chapter-tree-area">
                {activeBook ? (
                    <ChapterTree
                        ref={tree}
                        bookId={activeBook.id}
                        onSelectNode={pick}
                        onNodesDeleted={(ids) => {
                            if (currentNodeId && ids.has(currentNodeId)) setCurrentNodeId(null);
                            onNodesDeleted?.(ids);
                        }}
                    />
                ) : (
                    <div className="tree-empty muted">
                        <BookOpen size={32} aria-hidden />
                        <p>{t('common.noBookLoaded')}</p>
                    </div>
                )}
            </div>
            <div className="chapter-list-actions">
                <button type="button" className="btn btn-primary" onClick={onCreateChapter}>
                    <Plus size={16} aria-hidden /> {t('common.newChapter')}
                </button>
                <button type="button" className="btn btn-secondary" onClick={onBrainstorm}>
                    <Lightbulb size={16} aria-hidden /> {t('chat.brainstorm')}
                </button>
                <div className="chapter-list-row">
                    <button type="button" className="btn btn-secondary" onClick={() => setSearchOpen(true)}>
                        <Search size={16} aria-hidden /> {t('common.search')}
                    </button>
                    <button type="button" className="btn btn-secondary" onClick={() => setExportOpen(true)}>
                        <Download size={16} aria-hidden /> {t('common.export')}
                    </button>
                </div>
            </div>
            {activeBook && (
                <>
                    <SearchDialog
                        bookId={activeBook.id}
                        isOpen={searchOpen}
                        onClose={() => setSearchOpen(false)}
                        onSelectNode={pick}
                    />
                    <ExportDialog
                        isOpen={exportOpen}
                        onClose={() => setExportOpen(false)}
                        activeBookId={activeBook.id}
                        activeNodeId={currentNodeId}
                    />
                </>
            )}
        </div>
    );
}
