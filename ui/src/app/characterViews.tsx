// The characters view as the frame mounts it: its code, a chunk of its own, is fetched as soon as the
// frame asks for it after the first screen (or at the view's first opening, if that comes sooner) and
// is drawn as soon as it is in.
import { Suspense, type ComponentProps } from 'react';

import { preloadable } from '../components/preloadable';
import { loadCharacterViews } from '../features/bible';

const code = loadCharacterViews;
const sidebar = preloadable(() => code().then((m) => m.CharactersSidebar));
const profileView = preloadable(() => code().then((m) => m.CharacterProfileView));
const LazyCharactersSidebar = sidebar.Component;
const LazyCharacterProfileView = profileView.Component;

/** Starts loading the view's code; settles once it is in. A failure is left to the view's own load. */
export function preloadCharacterViews(): Promise<void> {
    return Promise.all([sidebar.preload(), profileView.preload()]).then(
        () => undefined,
        () => undefined,
    );
}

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
