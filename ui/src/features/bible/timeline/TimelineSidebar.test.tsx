import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { toast } from 'sonner';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { TimelineEvent } from '../../../lib/records';
import { bridgeReady, installFakeBridge, type CommandHandler } from '../../../test/fakeBridge';
import { book } from '../../../test/renderApp';
import { consistencyReport, widelyKnownSteps } from './timelineText';
import { TimelineSidebar } from './TimelineSidebar';
import { notifyChange } from '../../../lib/changes';
import { changeSpy } from '../../../test/changes';

beforeAll(bridgeReady);
beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.restoreAllMocks();
});

const event = (id: string, title: string, date: string | null = null): TimelineEvent => ({
    id,
    book_id: 'b1',
    title,
    description: null,
    date,
    order_index: 0,
});

function mount(handlers: Record<string, CommandHandler>) {
    const stored: TimelineEvent[] = [];
    const bridge = installFakeBridge({
        get_timeline_events: () => [...stored],
        create_timeline_event: ({ title, date }) => {
            stored.push(event(`e${stored.length + 1}`, title as string, (date as string) ?? null));
            return `e${stored.length}`;
        },
        update_timeline_event: () => null,
        ...handlers,
    });
    const onRefreshChat = changeSpy('chat');
    const onSelectEvent = vi.fn();
    render(<TimelineSidebar activeBook={book('b1', 'Dune')} onSelectEvent={onSelectEvent} />);
    return { bridge, stored, onRefreshChat, onSelectEvent };
}

const settle = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));

describe('the consistency report', () => {
    it('is the heading, a blank line, the count, a blank line and one line per issue', () => {
        const text = consistencyReport('Timeline Analysis Report', [
            { issue_type: 'Date', description: 'Ana is in two places', suggestion: 'move one', severity: 'high' },
            { issue_type: 'Order', description: 'The funeral precedes the death', suggestion: 'swap', severity: 'low' },
        ]);
        expect(text).toBe(
            '## Timeline Analysis Report\n\nFound 2 potential issues:\n\n' +
                '- **Date**: Ana is in two places (Severity: high)\n' +
                '- **Order**: The funeral precedes the death (Severity: low)\n',
        );
    });

    it('goes to the newest conversation of the book, then the chat reloads', async () => {
        const { bridge, onRefreshChat } = mount({
            ai_analyze_timeline_consistency: () => [
                { issue_type: 'Date', description: 'd', suggestion: 's', severity: 'high' },
                { issue_type: 'Order', description: 'e', suggestion: 's', severity: 'low' },
            ],
            get_book_conversations: () => [{ id: 'newest' }, { id: 'older' }],
            add_book_chat_message: () => 'm1',
        });
        await settle();
        const warning = vi.spyOn(toast, 'warning');
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Analyze' })));
        expect(bridge.callsOf('add_book_chat_message')).toEqual([
            {
                conversationId: 'newest',
                role: 'assistant',
                content: expect.stringMatching(/^## Timeline Analysis Report\n\nFound 2 potential issues:\n\n- \*\*Date\*\*/),
            },
        ]);
        expect(warning).toHaveBeenCalledWith('Found 2 potential issues.');
        expect(onRefreshChat).toHaveBeenCalledTimes(1);
    });

    it('opens a conversation when the book has none; no issues posts nothing', async () => {
        let issues = [{ issue_type: 'Date', description: 'd', suggestion: 's', severity: 'high' }];
        const { bridge } = mount({
            ai_analyze_timeline_consistency: () => issues,
            get_book_conversations: () => [],
            create_book_conversation: () => 'fresh',
            add_book_chat_message: () => 'm1',
        });
        await settle();
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Analyze' })));
        expect(bridge.callsOf('add_book_chat_message')[0]).toMatchObject({ conversationId: 'fresh' });
        issues = [];
        const success = vi.spyOn(toast, 'success');
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Analyze' })));
        expect(bridge.callsOf('add_book_chat_message')).toHaveLength(1);
        expect(success).toHaveBeenCalledWith('No consistency issues found.');
    });
});

describe('the event list', () => {
    it('names a new event by its translated title and lists it', async () => {
        const { bridge } = mount({});
        await settle();
        const success = vi.spyOn(toast, 'success');
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'New Event' })));
        await settle();
        expect(bridge.callsOf('create_timeline_event')).toEqual([{ bookId: 'b1', title: 'New Event' }]);
        expect(success).toHaveBeenCalledWith('Created event: New Event');
        expect(within(screen.getByRole('list')).getByRole('button', { name: 'New Event' })).toBeInTheDocument();
    });

    it('keeps its rows clickable while it reads them again after a save', async () => {
        let answer: (events: TimelineEvent[]) => void = () => {};
        const reads = [() => [event('e1', 'New Event')], () => new Promise((resolve) => (answer = resolve))];
        installFakeBridge({ get_timeline_events: () => reads.shift()!() });
        const onSelectEvent = vi.fn();
        render(<TimelineSidebar activeBook={book('b1', 'Dune')} onSelectEvent={onSelectEvent} />);
        await settle();
        act(() => notifyChange('timeline'));
        await settle();
        expect(screen.queryByText('Loading...')).toBeNull();
        fireEvent.click(within(screen.getByRole('list')).getByRole('button', { name: 'New Event' }));
        expect(onSelectEvent).toHaveBeenCalledWith(event('e1', 'New Event'));
        await act(async () => answer([event('e1', 'Siege')]));
        expect(within(screen.getByRole('list')).getByRole('button', { name: 'Siege' })).toBeInTheDocument();
    });

    it('deletes only after the confirmation', async () => {
        const { bridge, stored } = mount({ delete_timeline_event: () => null });
        stored.push(event('e1', 'Coronation', 'Year 305'));
        await settle();
        await act(async () => {}); // the reload after the empty first read
        fireEvent.click(screen.getByRole('button', { name: 'Delete Coronation' }));
        expect(bridge.callsOf('delete_timeline_event')).toEqual([]);
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Delete' })));
        expect(bridge.callsOf('delete_timeline_event')).toEqual([{ id: 'e1' }]);
    });
});

describe('auto-populate', () => {
    const suggestion = (title: string) => ({ title, date: 'Spring', description: `<p>${title}</p>`, characters: [] });

    it('stores the suggestions one by one and cannot start twice meanwhile', async () => {
        let answer: (list: unknown) => void = () => {};
        const { bridge } = mount({
            ai_suggest_timeline_events: () => new Promise((resolve) => (answer = resolve)),
        });
        await settle();
        const button = screen.getByRole('button', { name: 'Auto-populate with AI' });
        await act(async () => fireEvent.click(button));
        const running = screen.getByRole('button', { name: 'Analyzing Story...' });
        expect(running).toBeDisabled();
        expect(screen.getByRole('button', { name: 'New Event' })).toBeDisabled();
        fireEvent.click(running);
        await act(async () => answer([suggestion('Siege'), suggestion('Truce')]));
        await settle();
        expect(bridge.callsOf('ai_suggest_timeline_events')).toHaveLength(1);
        expect(bridge.calls.filter((c) => c.cmd.endsWith('_timeline_event')).map((c) => [c.cmd, c.args])).toEqual([
            ['create_timeline_event', { bookId: 'b1', title: 'Siege', date: 'Spring' }],
            ['update_timeline_event', { id: 'e1', title: 'Siege', description: '<p>Siege</p>', date: 'Spring' }],
            ['create_timeline_event', { bookId: 'b1', title: 'Truce', date: 'Spring' }],
            ['update_timeline_event', { id: 'e2', title: 'Truce', description: '<p>Truce</p>', date: 'Spring' }],
        ]);
        expect(screen.getByRole('button', { name: 'Auto-populate with AI' })).toBeEnabled();
    });

    it('stops at the first failure, keeps and shows what was stored, with the backend message', async () => {
        const { bridge } = mount({
            ai_suggest_timeline_events: () => [suggestion('Siege'), suggestion('Truce')],
            update_timeline_event: ({ title }) => {
                if (title === 'Truce') throw 'database is locked';
                return null;
            },
        });
        await settle();
        const error = vi.spyOn(toast, 'error');
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Auto-populate with AI' })));
        await settle();
        expect(bridge.callsOf('create_timeline_event')).toHaveLength(2);
        expect(error).toHaveBeenCalledWith('Failed to auto-populate timeline.', { description: 'database is locked' });
        expect(screen.getByRole('button', { name: /^Siege/ })).toBeInTheDocument();
    });

    it('leads to the AI settings when no provider is set', async () => {
        mount({ ai_suggest_timeline_events: () => Promise.reject('No LLM provider configured. Please configure in settings.') });
        await settle();
        const custom = vi.spyOn(toast, 'custom');
        const error = vi.spyOn(toast, 'error');
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Auto-populate with AI' })));
        expect(custom).toHaveBeenCalledTimes(1);
        expect(error).not.toHaveBeenCalled();
    });
});

describe('"Widely Known"', () => {
    const cast = [{ id: 'present' }, { id: 'unaware' }, { id: 'unlinked' }, { id: 'learned' }];
    const linked = [
        { character_id: 'present', character_name: 'P', awareness_level: 'present' as const, perspective_notes: null },
        { character_id: 'unaware', character_name: 'U', awareness_level: 'unaware' as const, perspective_notes: 'hid' },
        { character_id: 'learned', character_name: 'L', awareness_level: 'learned_about' as const, perspective_notes: null },
    ];

    it('links the unlinked and raises the unaware, notes kept; present and knowing stay', () => {
        expect(widelyKnownSteps(cast, linked)).toEqual([
            { kind: 'raise', characterId: 'unaware', perspectiveNotes: 'hid' },
            { kind: 'link', characterId: 'unlinked' },
        ]);
    });

    it('has nothing left to do once applied', () => {
        const after = [
            ...linked.map((c) => (c.character_id === 'unaware' ? { ...c, awareness_level: 'learned_about' as const } : c)),
            { character_id: 'unlinked', character_name: 'N', awareness_level: 'learned_about' as const, perspective_notes: null },
        ];
        expect(widelyKnownSteps(cast, after)).toEqual([]);
    });
});
