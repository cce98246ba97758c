import { Suspense } from 'react';

import { preloadable } from '../../components/preloadable';
import type { Book } from '../../lib/records';
import type { SettingsCategory } from '../../lib/views';
import type { LazyCategory } from './SettingsPanes';

const panes = preloadable(() => import('./SettingsPanes').then((m) => m.default));
const SettingsPanes = panes.Component;

export function isLazyCategory(category: SettingsCategory): category is LazyCategory {
    return category === 'ai' || category === 'backup' || category === 'general';
}

/**
 * Loads the pane's code before the view is drawn (the tour's first mission opens it); settles once it
 * is in or failed to load (the pane then says so where it is drawn).
 */
export function preloadSettingsPane(category: SettingsCategory): Promise<void> {
    return isLazyCategory(category) ? panes.preload().catch(() => {}) : Promise.resolve();
}

export function LazyPane({ category, activeBook }: { category: LazyCategory; activeBook: Book | null }) {
    return (
        <Suspense fallback={null}>
            <SettingsPanes category={category} activeBook={activeBook} />
        </Suspense>
    );
}
