// A component whose code loads on first use, like one made with React's `lazy`, but drawn only once
// its code is in, and then at once. A suspended boundary shows its content no sooner than 300 ms
// after its fallback, a wait that every first opening would pay even when the code arrives in a few
// milliseconds. The code can also be asked for earlier, so that a first screen needing it is drawn
// whole.
import { lazy, useEffect, useState, type ComponentType, type JSX } from 'react';

export interface Preloadable<P> {
    /**
     * Draws nothing until its code is in, then the component. Code that failed to load is tried
     * again through `lazy`, inside the caller's `Suspense` boundary, whose error boundary reports it.
     */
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
        // Once chosen, the drawn form stays: changing it would mount the component anew.
        const [Drawn, setDrawn] = useState<ComponentType<P> | null>(() => loaded);
        useEffect(() => {
            if (Drawn) return;
            let live = true;
            const draw = (component: ComponentType<P>) => live && setDrawn(() => component);
            fetchCode().then(draw, () => draw(Lazy));
            return () => {
                live = false;
            };
        }, [Drawn]);
        return Drawn && <Drawn {...(props as P & JSX.IntrinsicAttributes)} />;
    }
    return { Component, preload: () => fetchCode().then(() => undefined) };
}
