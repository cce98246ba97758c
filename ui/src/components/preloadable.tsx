// A component whose code loads on first use, as with React's `lazy`, but which can be asked for
// earlier and, once its code is in, is drawn at once. A suspended boundary shows its content no
// sooner than 300 ms after its fallback, a wait that a first opening would otherwise pay even when
// the code arrives in a few milliseconds: callers load first and draw after.
import { lazy, useState, type ComponentType, type JSX } from 'react';

export interface Preloadable<P> {
    /** Draws the component; inside a `Suspense` boundary, since its code may still be loading. */
    Component: ComponentType<P>;
    /** Starts loading its code (once); settles when it is in. */
    preload(): Promise<void>;
}

export function preloadable<P extends object>(load: () => Promise<ComponentType<P>>): Preloadable<P> {
    let loaded: ComponentType<P> | null = null;
    let pending: Promise<ComponentType<P>> | null = null;
    const fetchCode = () =>
        (pending ??= load().then(
            (component) => (loaded = component),
            (error: unknown) => {
                // A failed load is tried again at the next use.
                pending = null;
                throw error;
            },
        ));
    const Lazy = lazy(() => fetchCode().then((component) => ({ default: component })));

    function Component(props: P) {
        // Chosen once per mount: changing from the lazy form to the loaded one would mount it anew.
        const [Drawn] = useState<ComponentType<P>>(() => loaded ?? Lazy);
        return <Drawn {...(props as P & JSX.IntrinsicAttributes)} />;
    }
    return { Component, preload: () => fetchCode().then(() => undefined) };
}
