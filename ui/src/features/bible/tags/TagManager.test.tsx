import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeAll, describe, expect, it, vi } from 'vitest';

import type { Tag } from '../../../lib/records';
import { bridgeReady, installFakeBridge } from '../../../test/fakeBridge';
import { book } from '../../../test/renderApp';
import { chipStyle } from './tagColors';
import { TagManager } from './TagManager';

beforeAll(bridgeReady);

describe('the tag manager', () => {
    function mount() {
        const tags: Tag[] = [];
        const bridge = installFakeBridge({
            get_tags: () => [...tags],
            create_tag: ({ name, color }) => {
                tags.push({ id: `t${tags.length + 1}`, book_id: 'b1', name: name as string, color: color as string });
                return `t${tags.length}`;
            },
            delete_tag: ({ id }) => void tags.splice(tags.findIndex((t) => t.id === id), 1),
        });
        render(<TagManager activeBook={book('b1', 'Dune')} />);
        return { bridge, tags };
    }

    it('makes a tag with the trimmed name and the chosen colour, and deletes it at the first click', async () => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        const { bridge } = mount();
        expect(await screen.findByText('No tags yet. Add your first tag to start organizing your lore!')).toBeInTheDocument();
        fireEvent.click(screen.getByRole('button', { name: 'Add Tag' }));
        const create = screen.getByRole('button', { name: 'Create Tag' });
        const name = screen.getByPlaceholderText('e.g., Weapon, Mythology, City');
        fireEvent.change(name, { target: { value: '   ' } });
        expect(create).toBeDisabled();
        fireEvent.keyDown(name, { key: 'Enter' });
        fireEvent.click(screen.getByRole('radio', { name: '#EF4444' }));
        fireEvent.change(name, { target: { value: '  Weapon ' } });
        await act(async () => fireEvent.keyDown(name, { key: 'Enter' }));
        expect(bridge.callsOf('create_tag')).toEqual([{ bookId: 'b1', name: 'Weapon', color: '#EF4444' }]);
        const del = await screen.findByRole('button', { name: 'Delete tag Weapon' });
        // The form closed and keeps the colour chosen for the next tag.
        fireEvent.click(screen.getByRole('button', { name: 'Add Tag' }));
        expect(screen.getByRole('radio', { name: '#EF4444' })).toHaveAttribute('aria-checked', 'true');
        await act(async () => fireEvent.click(del));
        expect(bridge.callsOf('delete_tag')).toEqual([{ id: 't1' }]);
        expect(await screen.findByText(/No tags yet/)).toBeInTheDocument();
    });

    it('draws a chip from the colour with alpha, grey for a tag without one', () => {
        expect(chipStyle('#10B981')).toEqual({ color: '#10B981', backgroundColor: '#10B98120', borderColor: '#10B98140' });
        expect(chipStyle(null).color).toBe('#6B7280');
    });
});
