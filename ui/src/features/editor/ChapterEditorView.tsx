// The chapters view's main area: the editor of the node open in the manuscript, loaded with its
// code the first time a node opens.
import { BookOpen } from 'lucide-react';
import { lazy, Suspense, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { EmptyState } from '../../components/EmptyState';
import { useWorkspace, workspaceActions } from '../../lib/workspace';

const Editor = lazy(() => import('./Editor'));

export function ChapterEditorView() {
    const { t } = useTranslation();
    const selectedNode = useWorkspace((s) => s.selectedNode);
    const activeBook = useWorkspace((s) => s.activeBook);
    // Once loaded, the editor stays mounted so the author's state survives moving between nodes.
    const [opened, setOpened] = useState(false);
    if (selectedNode && !opened) setOpened(true);

    if (!opened) {
        return (
            <EmptyState
                icon={<BookOpen size={48} aria-hidden />}
                title={t('editor.noChapterTitle')}
                description={t('editor.noChapterDescription')}
            />
        );
    }
    return (
        <Suspense fallback={null}>
            <Editor
                selectedNode={selectedNode}
                activeBook={activeBook}
                onSave={workspaceActions.reloadTree}
                onRefreshChat={workspaceActions.refreshChat}
                allowNotes
                receivesSuggestions
            />
        </Suspense>
    );
}
