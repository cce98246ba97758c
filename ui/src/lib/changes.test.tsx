import { act, render, screen, waitFor, within } from '@testing-library/react';
import { fireEvent } from '@testing-library/react';
import { describe, expect, it } from 'vitest';

import { workspaceActions } from './workspace';
import { notifyChange, useChanges, type ChangeKind } from './changes';
import { book, renderApp } from '../test/renderApp';

function Probe({ kinds, self }: { kinds: ChangeKind | ChangeKind[]; self?: object }) {
    return <output>{useChanges(kinds, self)}</output>;
}

describe('changes', () => {
    it('moves on for the kinds a screen shows, not for others and not for its own', () => {
        const self = {};
        const view = render(<Probe kinds={['lore', 'timeline']} self={self} />);
        const seen = () => Number(screen.getByRole('status').textContent);
        expect(seen()).toBe(0);
        act(() => notifyChange('lore'));
        act(() => notifyChange('nodes'));
        act(() => notifyChange('timeline', {}));
        act(() => notifyChange('lore', self));
        expect(seen()).toBe(2);
        view.unmount();
        // Nothing is left listening once the screen is gone.
        expect(() => notifyChange('lore')).not.toThrow();
    });

    it('carries a name stored in the character view to the characters side panel', async () => {
        const cast = [{ id: 'c1', book_id: 'b1', parent_id: null, type: 'character', title: 'Mara', content: '', order_index: 0 }];
        renderApp({
            get_books: () => [book('b1', 'Dune')],
            get_nodes_by_type: () => cast.map((node) => ({ ...node })),
            get_character_profile: () => ({ goals: 'find the ship' }),
            get_timeline_events: () => [],
            update_node_title: ({ nodeId, title }) => {
                const stored = cast.find((node) => node.id === nodeId);
                if (stored) stored.title = title as string;
                return null;
            },
        });
        act(() => workspaceActions.changeView('characters'));
        const panel = await screen.findByRole('tree');
        await within(panel).findByText('Mara');
        act(() => workspaceActions.selectNode({ ...cast[0]!, title: 'Mara' } as never));
        const name = await screen.findByLabelText('Character Name', { selector: 'input' });
        await waitFor(() => expect(name).toHaveValue('Mara'));
        fireEvent.change(name, { target: { value: 'Mara Vell' } });
        // The view's autosave stores the name; the side panel hears of it and lists the cast again.
        expect(await within(panel).findByText('Mara Vell', {}, { timeout: 4000 })).toBeInTheDocument();
    });
});
