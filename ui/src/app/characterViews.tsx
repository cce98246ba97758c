// The characters view as the frame mounts it: its code loads the first time it opens and is drawn as
// soon as it is in.
import { Suspense, type ComponentProps } from 'react';

import { preloadable } from '../components/preloadable';

const code = () => import('../features/bible/characters');
const LazyCharactersSidebar = preloadable(() => code().then((m) => m.CharactersSidebar)).Component;
const LazyCharacterProfileView = preloadable(() => code().then((m) => m.CharacterProfileView)).Component;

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
