// The "lore" category's pane: the active book's tags, loaded with their screen's code when first opened.
import { lazy, Suspense } from 'react';

import { useWorkspace } from '../../lib/workspace';
import { loadTagManager } from '../bible';

const TagManager = lazy(() => loadTagManager().then((m) => ({ default: m })));

export function LoreTagsPane() {
    const activeBook = useWorkspace((s) => s.activeBook);
    return (
        <Suspense fallback={null}>
            <TagManager activeBook={activeBook} />
        </Suspense>
    );
}
