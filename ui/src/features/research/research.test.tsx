import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { toast } from 'sonner';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { ResearchCard, ResearchSource } from '../../lib/records';
import { book, renderApp } from '../../test/renderApp';
import { researchRunContent } from './researchCards';

function card(id: string, extra: Partial<ResearchCard> = {}): ResearchCard {
    return {
        id,
        project_id: 'b1',
        title: `Title ${id}`,
        query: `query ${id}`,
        content: `Content ${id}`,
        source_urls: '[]',
        status: 'draft',
        created_at: '2026-01-01 10:00:00',
        updated_at: '2026-01-01 10:00:00',
        ...extra,
    };
}

const source = (summary: string): ResearchSource => ({
    url: 'https://example.org',
    title: 't',
    raw_content: 'raw',
    summary,
    is_quality: true,
    source_type: 'web',
});

describe('the text a research run stores', () => {
    it.each([
        ['no source, empty card', '', [], '\n\n--- Research Results ---\n\nNo results found.'],
        ['three sources: only the first summary', 'Notes', [source('One'), source('Two'), source('Three')], 'Notes\n\n--- Research Results ---\n\nOne'],
        ['a first source without summary', 'Notes', [source('')], 'Notes\n\n--- Research Results ---\n\n'],
    ])('%s', (_name, stored, sources, expected) => {
        expect(researchRunContent(stored, sources as ResearchSource[], 'No results found.')).toBe(expected);
    });
});

/** The research view over cards kept in memory by the fake backend. */
function renderResearch(initial: ResearchCard[], handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
    localStorage.setItem('velmora_active_view', 'research');
    let cards = [...initial];
    let made = 0;
    const view = renderApp({
        get_books: () => [book('b1', 'Dune')],
        get_research_cards: () => cards,
        create_research_card: (args) => {
            const id = `new${++made}`;
            cards = [card(id, { title: args.title as string, query: args.query as string, content: args.content as string, source_urls: args.sourceUrls as string }), ...cards];
            return id;
        },
        update_research_card: (args) => {
            cards = cards.map((c) => (c.id === args.cardId ? { ...c, title: args.title as string, content: args.content as string } : c));
            return null;
        },
        update_research_card_status: (args) => {
            cards = cards.map((c) => (c.id === args.cardId ? { ...c, status: args.status as ResearchCard['status'] } : c));
            return null;
        },
        delete_research_card: (args) => {
            cards = cards.filter((c) => c.id !== args.cardId);
            return null;
        },
        ...handlers,
    });
    return { ...view, stored: () => cards };
}

const panel = () => screen.getByRole('complementary', { name: 'research panel' });
const board = () => screen.getByRole('main');
const stat = (label: string) =>
    within(panel()).getByText(label, { selector: 'dt' }).parentElement?.querySelector('dd')?.textContent;

describe('research view', () => {
    beforeEach(() => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
    });

    it('creates a card from a typed topic and lists it once the board has reloaded', async () => {
        const { bridge } = renderResearch([]);
        expect(await within(board()).findByText('No research cards yet')).toBeInTheDocument();
        fireEvent.click(await within(panel()).findByRole('button', { name: 'New Research' }));
        const dialog = screen.getByRole('dialog', { name: 'New Research' });
        const field = within(dialog).getByPlaceholderText('e.g. Medieval Sword Making Techniques');
        expect(field).toHaveFocus();
        expect(within(dialog).getByRole('button', { name: 'Create' })).toBeDisabled();
        fireEvent.change(field, { target: { value: '   ' } });
        fireEvent.submit(field);
        expect(bridge.callsOf('create_research_card')).toEqual([]);

        fireEvent.change(field, { target: { value: 'Gear ratios' } });
        await act(async () => fireEvent.submit(field));
        expect(bridge.callsOf('create_research_card')).toEqual([
            { bookId: 'b1', title: 'Gear ratios', query: 'Gear ratios', content: 'Gear ratios', sourceUrls: '[]' },
        ]);
        expect(screen.queryByRole('dialog', { name: 'New Research' })).toBeNull();
        await waitFor(() => expect(within(panel()).getByRole('button', { name: /Gear ratios/ })).toBeInTheDocument());
        expect(within(board()).getByText('Gear ratios', { selector: '.research-tile-title' })).toBeInTheDocument();
        expect(within(panel()).getByText('1 cards')).toBeInTheDocument();
    });

    it('filters by status, and a status change moves the counts without a reload', async () => {
        const { bridge } = renderResearch([card('a'), card('b', { status: 'canon' })]);
        await within(board()).findByText('Title a');
        expect(within(board()).getByText(/Showing: All \(2 card\)/)).toBeInTheDocument();
        fireEvent.click(within(panel()).getByRole('button', { name: /Archived/ }));
        expect(within(board()).getByText('No archived research cards')).toBeInTheDocument();
        fireEvent.click(within(panel()).getByRole('button', { name: /All Cards/ }));

        fireEvent.click(within(board()).getByText('Title a'));
        expect(within(board()).getByDisplayValue('Title a')).toBeInTheDocument();
        expect(within(panel()).getByRole('button', { name: /Title a/ })).toHaveAttribute('aria-current', 'true');
        const loads = bridge.callsOf('get_research_cards').length;
        await act(async () => fireEvent.click(within(board()).getByRole('button', { name: 'Canon' })));
        expect(bridge.callsOf('update_research_card_status')).toEqual([{ cardId: 'a', status: 'canon' }]);
        expect(stat('Draft')).toBe('0');
        expect(stat('Canon')).toBe('2');
        expect(bridge.callsOf('get_research_cards')).toHaveLength(loads);
    });

    // The board keeps every tile and hides those the filter leaves out: what shows must still be
    // exactly the filter's cards, in the list's order, also after the empty state has been shown.
    it.each([
        [['Draft'], 'Draft (2 card)', ['Title a', 'Title c']],
        [['Canon'], 'Canon (2 card)', ['Title b', 'Title d']],
        [['Canon', 'All Cards'], 'All (4 card)', ['Title a', 'Title b', 'Title c', 'Title d']],
        [['Draft', 'Archived'], 'Archived (0 card)', []],
        [['Draft', 'Archived', 'Canon'], 'Canon (2 card)', ['Title b', 'Title d']],
        [['Canon', 'Archived', 'Canon'], 'Canon (2 card)', ['Title b', 'Title d']],
        [['Archived', 'All Cards'], 'All (4 card)', ['Title a', 'Title b', 'Title c', 'Title d']],
    ])('shows after the filters %j: %s', async (filters, showing, titles) => {
        renderResearch([card('a'), card('b', { status: 'canon' }), card('c'), card('d', { status: 'canon' })]);
        await within(board()).findByText('Title a');
        for (const filter of filters) fireEvent.click(within(panel()).getByRole('button', { name: new RegExp(`^${filter}`) }));
        expect(within(board()).getByText(`Showing: ${showing}`, { exact: false })).toBeInTheDocument();
        const grid = within(board()).queryByRole('list', { name: 'Research Board' });
        const shown = grid ? within(grid).queryAllByRole('button').map((tile) => tile.querySelector('.research-tile-title')?.textContent) : [];
        expect(shown).toEqual(titles);
        expect(within(board()).queryByText('No archived research cards') !== null).toBe(titles.length === 0);
    });

    // The grid stays in the page, put away, while a card is open: out of reach then, and coming back it
    // must show the filter chosen meanwhile and the card as it was stored.
    it('keeps the grid out of reach under an open card and shows it as it now is on the way back', async () => {
        renderResearch([card('a'), card('b', { status: 'canon' }), card('c')]);
        fireEvent.click(await within(board()).findByRole('button', { name: /Title a/ }));
        expect(within(board()).queryByRole('list', { name: 'Research Board' })).toBeNull();
        expect(within(board()).queryByRole('button', { name: /Title b/ })).toBeNull();

        fireEvent.change(within(board()).getByDisplayValue('Title a'), { target: { value: 'Renamed' } });
        await act(async () => fireEvent.click(within(board()).getByRole('button', { name: 'Save Changes' })));
        await act(async () => fireEvent.click(within(board()).getByRole('button', { name: 'Canon' })));
        fireEvent.click(within(panel()).getByRole('button', { name: /^Canon/ }));
        fireEvent.click(within(board()).getByRole('button', { name: '← Back to all cards' }));

        expect(within(board()).getByText('Showing: Canon (2 card)', { exact: false })).toBeInTheDocument();
        const grid = within(board()).getByRole('list', { name: 'Research Board' });
        const titles = within(grid).getAllByRole('button').map((tile) => tile.querySelector('.research-tile-title')?.textContent);
        expect(titles).toEqual(['Renamed', 'Title b']);
    });

    it('opens a card chosen in the side panel, saves both boxes and deletes after confirming', async () => {
        const success = vi.spyOn(toast, 'success');
        const { bridge, stored } = renderResearch([card('a'), card('b')]);
        fireEvent.click(await within(panel()).findByRole('button', { name: /Title b/ }));
        const title = await within(board()).findByDisplayValue('Title b');
        fireEvent.change(title, { target: { value: 'Renamed' } });
        fireEvent.change(within(board()).getByDisplayValue('Content b'), { target: { value: 'More notes' } });
        await act(async () => fireEvent.click(within(board()).getByRole('button', { name: 'Save Changes' })));
        expect(bridge.callsOf('update_research_card')).toEqual([{ cardId: 'b', title: 'Renamed', content: 'More notes' }]);
        expect(success).toHaveBeenCalledWith('Research card saved');
        expect(within(panel()).getByRole('button', { name: /Renamed/ })).toBeInTheDocument();

        fireEvent.click(within(board()).getByRole('button', { name: 'Delete' }));
        const confirm = screen.getByRole('alertdialog', { name: 'Delete Research Card' });
        await act(async () => fireEvent.click(within(confirm).getByRole('button', { name: 'Delete' })));
        expect(bridge.callsOf('delete_research_card')).toEqual([{ cardId: 'b' }]);
        expect(stored().map((c) => c.id)).toEqual(['a']);
        expect(within(board()).getByRole('heading', { name: 'Research Board' })).toBeInTheDocument();
        expect(within(panel()).queryByRole('button', { name: /Renamed/ })).toBeNull();
    });

    it('stores unsaved edits before a run and writes the result into the card open when it began', async () => {
        let finish: (sources: ResearchSource[]) => void = () => {};
        const { bridge, stored } = renderResearch([card('a', { content: 'Stored text' }), card('b')], {
            run_research_task: () => new Promise((resolve) => (finish = resolve)),
        });
        fireEvent.click(await within(board()).findByText('Title a'));
        fireEvent.change(within(board()).getByDisplayValue('Title a'), { target: { value: 'Edited title' } });
        fireEvent.change(within(board()).getByDisplayValue('Stored text'), { target: { value: 'Typed text' } });
        await act(async () => fireEvent.click(within(board()).getByRole('button', { name: 'Start Research' })));
        expect(bridge.callsOf('run_research_task')).toEqual([{ query: 'query a', bookId: 'b1' }]);
        expect(within(board()).getByDisplayValue('Typed text')).toHaveAttribute('readonly');

        // Another card is open when the run ends; Start Research stays off on every card meanwhile.
        fireEvent.click(within(board()).getByRole('button', { name: '← Back to all cards' }));
        fireEvent.click(within(board()).getByText('Title b'));
        expect(within(board()).getByRole('button', { name: 'Start Research' })).toBeDisabled();
        await act(async () => finish([source('The gears turn left.'), source('Ignored')]));

        const expected = 'Typed text\n\n--- Research Results ---\n\nThe gears turn left.';
        expect(bridge.callsOf('update_research_card')).toEqual([
            { cardId: 'a', title: 'Edited title', content: 'Typed text' },
            { cardId: 'a', title: 'Edited title', content: expected },
        ]);
        expect(stored()[0]).toMatchObject({ content: expected, source_urls: '[]' });
        expect(within(board()).getByDisplayValue('Content b')).toBeInTheDocument();
        expect(within(board()).getByRole('button', { name: 'Start Research' })).toBeEnabled();
    });

    it('reports a failed run with its own message and the backend text', async () => {
        const error = vi.spyOn(toast, 'error');
        renderResearch([card('a')], { run_research_task: () => { throw 'No LLM provider configured'; } });
        fireEvent.click(await within(board()).findByText('Title a'));
        await act(async () => fireEvent.click(within(board()).getByRole('button', { name: 'Start Research' })));
        expect(error).toHaveBeenCalledWith('Failed to complete research task', { description: 'No LLM provider configured' });
    });

    it('opens only web addresses of a card, with the desktop handler', async () => {
        const sources = JSON.stringify(['https://example.org/a', 'file:///etc/passwd', 'javascript:alert(1)']);
        const { bridge } = renderResearch([card('a', { source_urls: sources })], { 'plugin:opener|open_url': () => null });
        fireEvent.click(await within(board()).findByText('Title a'));
        const link = within(board()).getByRole('link', { name: 'https://example.org/a' });
        expect(link).toHaveAttribute('target', '_blank');
        expect(link).toHaveAttribute('rel', 'noopener noreferrer');
        expect(fireEvent.click(link)).toBe(false);
        await waitFor(() => expect(bridge.callsOf('plugin:opener|open_url')).toEqual([{ url: 'https://example.org/a' }]));
        expect(within(board()).getAllByRole('link')).toHaveLength(1);
        expect(within(board()).getByText('file:///etc/passwd')).toBeInTheDocument();
    });

    it('stores suggested topics one by one and keeps those stored before a failure', async () => {
        let made = 0;
        const { bridge } = renderResearch([], {
            ai_suggest_research_topics: () => [
                { title: 'Clocks', query: 'clock history', reason: 'Chapter 2' },
                { title: 'Steam', query: 'steam engines', reason: 'Chapter 3' },
                { title: 'Brass', query: 'brass alloys', reason: 'Chapter 4' },
            ],
            create_research_card: (args) => {
                if (++made === 2) throw 'database is locked';
                return `c${made}`;
                void args;
            },
        });
        const error = vi.spyOn(toast, 'error');
        fireEvent.click(await within(panel()).findByRole('button', { name: 'Suggest Research' }));
        const confirm = screen.getByRole('alertdialog', { name: 'Generate Research Topics?' });
        await act(async () => fireEvent.click(within(confirm).getByRole('button', { name: 'Generate' })));
        expect(bridge.callsOf('create_research_card')).toEqual([
            { bookId: 'b1', title: 'Clocks', query: 'clock history', content: 'Chapter 2', sourceUrls: '[]' },
            { bookId: 'b1', title: 'Steam', query: 'steam engines', content: 'Chapter 3', sourceUrls: '[]' },
        ]);
        expect(error).toHaveBeenCalledWith('Failed to analyze story', { description: 'database is locked' });
        // The board reads the cards again, the stored one among them.
        await waitFor(() => expect(bridge.callsOf('get_research_cards').length).toBeGreaterThan(1));
    });
});
