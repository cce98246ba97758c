import { act, fireEvent, render, screen } from '@testing-library/react';
import { Suspense, useState } from 'react';
import { describe, expect, it } from 'vitest';

import { deferred } from '../test/deferred';
import { preloadable } from './preloadable';

function Counter({ label }: { label: string }) {
    const [count, setCount] = useState(0);
    return <button onClick={() => setCount((c) => c + 1)}>{`${label} ${count}`}</button>;
}

function drawn(Component: React.ComponentType<{ label: string }>) {
    return render(
        <Suspense fallback={<p>loading</p>}>
            <Component label="Clicks" />
        </Suspense>,
    );
}

describe('preloadable', () => {
    it('draws code loaded beforehand in the first commit, with no fallback, and loads it once', async () => {
        let loads = 0;
        const counter = preloadable(async () => {
            loads += 1;
            return Counter;
        });
        await Promise.all([counter.preload(), counter.preload()]);
        drawn(counter.Component);
        expect(screen.queryByText('loading')).toBeNull();
        expect(screen.getByRole('button', { name: 'Clicks 0' })).toBeInTheDocument();
        expect(loads).toBe(1);
    });

    it('draws nothing until code not yet loaded arrives, then keeps the mounted state through later renders', async () => {
        const code = deferred<typeof Counter>();
        const counter = preloadable(() => code.promise);
        const view = drawn(counter.Component);
        expect(screen.queryByText('loading')).toBeNull();
        expect(screen.queryByRole('button')).toBeNull();
        await act(async () => code.resolve(Counter));
        fireEvent.click(await screen.findByRole('button', { name: 'Clicks 0' }));
        view.rerender(
            <Suspense fallback={<p>loading</p>}>
                <counter.Component label="Taps" />
            </Suspense>,
        );
        expect(screen.getByRole('button', { name: 'Taps 1' })).toBeInTheDocument();
    });

    it('tries a failed load again when drawn', async () => {
        let attempt = 0;
        const counter = preloadable(async () => {
            attempt += 1;
            if (attempt === 1) throw new Error('chunk missing');
            return Counter;
        });
        await expect(counter.preload()).rejects.toThrow('chunk missing');
        drawn(counter.Component);
        expect(await screen.findByRole('button', { name: 'Clicks 0' })).toBeInTheDocument();
        expect(attempt).toBe(2);
    });
});
