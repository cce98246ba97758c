import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { EventCharacter, TimelineEvent } from '../../../lib/records';
import { bridgeReady, installFakeBridge } from '../../../test/fakeBridge';
import { TimelineEventView } from './TimelineEventView';

beforeAll(bridgeReady);
beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const event = (id: string, title: string, extra: Partial<TimelineEvent> = {}): TimelineEvent => ({
    id,
    book_id: 'b1',
    title,
    description: null,
    date: null,
    order_index: 0,
    ...extra,
});

function mount(linked: EventCharacter[] = []) {
    const bridge = installFakeBridge({
        get_event_characters: () => [...linked],
        update_timeline_event: () => null,
        get_nodes_by_type: () => [
            { id: 'c1', type: 'character', title: 'Ana' },
            { id: 'c2', type: 'character', title: 'Bo' },
        ],
        add_character_to_event: ({ characterId, awarenessLevel }) => {
            linked.push({
                character_id: characterId as string,
                character_name: characterId === 'c1' ? 'Ana' : 'Bo',
                awareness_level: awarenessLevel as EventCharacter['awareness_level'],
                perspective_notes: null,
            });
            return 'p1';
        },
    });
    const onSave = vi.fn();
    const view = render(<TimelineEventView activeEvent={event('e1', 'Siege')} onSave={onSave} />);
    return { bridge, onSave, view };
}

describe('the event view', () => {
    it('saves title, description and date as typed a second after the last edit; a fresh object of the same event keeps them', async () => {
        const { bridge, onSave, view } = mount();
        await advance(10);
        const title = screen.getByPlaceholderText('Event Title');
        fireEvent.change(title, { target: { value: 'Siege of Vel' } });
        await advance(500);
        view.rerender(<TimelineEventView activeEvent={event('e1', 'Siege', { order_index: 3 })} onSave={onSave} />);
        fireEvent.change(screen.getByPlaceholderText('e.g. Year 305, The Age of Fire'), { target: { value: 'Year 3' } });
        await advance(999);
        expect(bridge.callsOf('update_timeline_event')).toEqual([]);
        await advance(10);
        expect(bridge.callsOf('update_timeline_event')).toEqual([{ id: 'e1', title: 'Siege of Vel', description: '', date: 'Year 3' }]);
        expect(onSave).toHaveBeenCalledTimes(1);
        expect(title).toHaveValue('Siege of Vel');
    });

    it('saves what waits to its own event when another one is selected', async () => {
        const { bridge, onSave, view } = mount();
        await advance(10);
        fireEvent.change(screen.getByPlaceholderText('Event Title'), { target: { value: 'Siege!' } });
        view.rerender(<TimelineEventView activeEvent={event('e2', 'Truce', { date: 'Spring' })} onSave={onSave} />);
        await advance(10);
        expect(bridge.callsOf('update_timeline_event')).toEqual([{ id: 'e1', title: 'Siege!', description: '', date: '' }]);
        expect(screen.getByPlaceholderText('Event Title')).toHaveValue('Truce');
    });

    it('adds a character not linked yet, "unaware" unless chosen otherwise', async () => {
        const { bridge } = mount([{ character_id: 'c1', character_name: 'Ana', awareness_level: 'present', perspective_notes: null }]);
        await advance(10);
        fireEvent.click(screen.getByRole('button', { name: 'Add Character' }));
        await advance(10);
        const dialog = screen.getByRole('dialog');
        const [character, level] = within(dialog).getAllByRole('combobox') as HTMLSelectElement[];
        expect([...character!.options].map((o) => o.text)).toEqual(['Select a character...', 'Bo']);
        expect(level).toHaveValue('unaware');
        const add = within(dialog).getByRole('button', { name: 'Add Character' });
        expect(add).toBeDisabled();
        fireEvent.change(character!, { target: { value: 'c2' } });
        await act(async () => fireEvent.click(add));
        expect(bridge.callsOf('add_character_to_event')).toEqual([{ eventId: 'e1', characterId: 'c2', awarenessLevel: 'unaware' }]);
        expect(screen.queryByRole('dialog')).toBeNull();
        expect(screen.getByText('Bo')).toBeInTheDocument();
    });
});
