// The story-bible views as the frame mounts them: each loads its own chunk the first time it opens.
import { lazy, Suspense, type ComponentProps } from 'react';

const LazyCharactersSidebar = lazy(() => import('./characters').then((m) => ({ default: m.CharactersSidebar })));
const LazyCharacterProfileView = lazy(() => import('./characters').then((m) => ({ default: m.CharacterProfileView })));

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
