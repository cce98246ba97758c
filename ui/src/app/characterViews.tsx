// The characters view as the frame mounts it: its code loads the first time it opens.
import { lazy, Suspense, type ComponentProps } from 'react';

const LazyCharactersSidebar = lazy(() => import('../features/bible/characters').then((m) => ({ default: m.CharactersSidebar })));
const LazyCharacterProfileView = lazy(() => import('../features/bible/characters').then((m) => ({ default: m.CharacterProfileView })));

export function CharactersSidebar(props: ComponentProps<typeof LazyCharactersSidebar>) {
    return (
        <Suspense fallback={null}>
            <LazyCharactersSidebar {...props} />
        </Suspense>
    );
}

export function CharacterProfileView(props: ComponentProps<typeof LazyCharacterProfileView>) {
    return (
        <Suspense fallback={null}>
            <LazyCharacterProfileView {...props} />
        </Suspense>
    );
}
