// The chapters view's main area: the editor of the node open in the manuscript, loaded with its
// code the first time a node opens.
import { BookOpen } from 'lucide-react';
import { lazy, Suspense, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { EmptyState } from '../../components/EmptyState';
import { notifyChange } from '../../lib/changes';
import { useWorkspace } from '../../lib/workspace';

const Editor = lazy(() => import('./Editor'));

/** A stored chapter changes the manuscript panel's titles and word counts. */
const chapterSaved = () => notifyChange('nodes');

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
                onSave={chapterSaved}
                allowNotes
                receivesSuggestions
            />
        </Suspense>
    );
}
