import { lazy, Suspense } from 'react';

import type { Book } from '../../lib/records';
import type { SettingsCategory } from '../../lib/views';
import type { LazyCategory } from './SettingsPanes';

const SettingsPanes = lazy(() => import('./SettingsPanes'));

export function isLazyCategory(category: SettingsCategory): category is LazyCategory {
    return category === 'ai' || category === 'backup' || category === 'general';
}

export function LazyPane({ category, activeBook }: { category: LazyCategory; activeBook: Book | null }) {
    return (
        <Suspense fallback={null}>
            <SettingsPanes category={category} activeBook={activeBook} />
        </Suspense>
    );
}
