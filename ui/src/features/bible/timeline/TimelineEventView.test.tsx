import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { EventCharacter, TimelineEvent } from '../../../lib/records';
import { bridgeReady, installFakeBridge } from '../../../test/fakeBridge';
import { TimelineEventView } from './TimelineEventView';
import { changeSpy } from '../../../test/changes';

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
    // The backend's events, as the saves leave them.
    const stored = new Map([event('e1', 'Siege'), event('e2', 'Truce', { date: 'Spring' })].map((e) => [e.id, e]));
    const bridge = installFakeBridge({
        get_event_characters: () => [...linked],
        get_timeline_events: () => [...stored.values()],
        update_timeline_event: ({ id, title, description, date }) => {
            stored.set(id as string, { ...stored.get(id as string)!, title, description, date } as TimelineEvent);
        },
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
    const onSave = changeSpy('timeline');
    const view = render(<TimelineEventView activeEvent={event('e1', 'Siege')} />);
    const select = (selected: TimelineEvent) => view.rerender(<TimelineEventView activeEvent={selected} />);
    return { bridge, onSave, view, select };
}

describe('the event view', () => {
    it('saves title, description and date as typed a second after the last edit; a fresh object of the same event keeps them', async () => {
        const { bridge, onSave, view } = mount();
        await advance(10);
        const title = screen.getByPlaceholderText('Event Title');
        fireEvent.change(title, { target: { value: 'Siege of Vel' } });
        await advance(500);
        view.rerender(<TimelineEventView activeEvent={event('e1', 'Siege', { order_index: 3 })} />);
        fireEvent.change(screen.getByPlaceholderText('e.g. Year 305, The Age of Fire'), { target: { value: 'Year 3' } });
        await advance(999);
        expect(bridge.callsOf('update_timeline_event')).toEqual([]);
        await advance(10);
        expect(bridge.callsOf('update_timeline_event')).toEqual([{ id: 'e1', title: 'Siege of Vel', description: '', date: 'Year 3' }]);
        expect(onSave).toHaveBeenCalledTimes(1);
        expect(title).toHaveValue('Siege of Vel');
    });

    it('saves what waits to its own event when another one is selected', async () => {
        const { bridge, view } = mount();
        await advance(10);
        fireEvent.change(screen.getByPlaceholderText('Event Title'), { target: { value: 'Siege!' } });
        view.rerender(<TimelineEventView activeEvent={event('e2', 'Truce', { date: 'Spring' })} />);
        await advance(10);
        expect(bridge.callsOf('update_timeline_event')).toEqual([{ id: 'e1', title: 'Siege!', description: '', date: '' }]);
        expect(screen.getByPlaceholderText('Event Title')).toHaveValue('Truce');
    });

    it('shows what its own save stored when the author comes back before the side panel read the events again', async () => {
        const { bridge, select } = mount();
        // The save is answered when the test says so.
        const write = bridge.handlers.get('update_timeline_event')!;
        let saved = () => {};
        bridge.on('update_timeline_event', (args) => new Promise<void>((resolve) => (saved = () => resolve(void write(args)))));
        await advance(10);
        fireEvent.change(screen.getByPlaceholderText('Event Title'), { target: { value: 'Siege of Vel' } });
        select(event('e2', 'Truce'));
        await advance(10);
        // The side panel still holds the objects it read before the save.
        select(event('e1', 'Siege'));
        await advance(10);
        expect(screen.getByPlaceholderText('Event Title')).toBeDisabled();
        bridge.on('update_timeline_event', write);
        await act(async () => saved());
        await advance(10);
        expect(screen.getByPlaceholderText('Event Title')).toHaveValue('Siege of Vel');
        // Typing on sends the saved title with the new edit, never the older one.
        fireEvent.change(screen.getByPlaceholderText('e.g. Year 305, The Age of Fire'), { target: { value: 'Year 3' } });
        await advance(1000);
        expect(bridge.callsOf('update_timeline_event').at(-1)).toEqual({ id: 'e1', title: 'Siege of Vel', description: '', date: 'Year 3' });
    });

    it('never shows the characters of the event it showed before', async () => {
        const { bridge, select } = mount();
        const answers: Record<string, (list: EventCharacter[]) => void> = {};
        bridge.on('get_event_characters', ({ eventId }) => new Promise((resolve) => (answers[eventId as string] = resolve)));
        select(event('e2', 'Truce'));
        await advance(10);
        const ana = { character_id: 'c1', character_name: 'Ana', awareness_level: 'present' as const, perspective_notes: null };
        await act(async () => answers.e2!([]));
        await act(async () => answers.e1!([ana]));
        expect(screen.queryByText('Ana')).toBeNull();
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
