import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import i18n from 'i18next';
import { toast } from 'sonner';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import { bridgeReady, installFakeBridge, type FakeBridge } from '../../test/fakeBridge';
import { deferred } from '../../test/deferred';
import { book } from '../../test/renderApp';
import { createProject } from './createProject';
import { NewProjectWizard } from './NewProjectWizard';
import { ProjectManagerDialog } from './ProjectManagerDialog';
import { flatten, type Table } from '../../lib/translations/keyCheck';
import { ProjectTemplates, templatesFor, type StructureTemplate } from './projectTemplates';
import { TEMPLATE_TEXTS } from './templateTexts';

beforeAll(bridgeReady);

beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
});

const english = () => ProjectTemplates(i18n.getFixedT('en'));
const byId = (id: string) => english().find((template) => template.id === id) as StructureTemplate;

/** A backend of books and nodes in memory; create_node answers the node's id and remembers its place. */
function projectBackend(extra: Record<string, (args: Record<string, unknown>) => unknown> = {}): FakeBridge {
    let nodes = 0;
    return installFakeBridge({
        create_book: () => 'b-new',
        get_nodes: () => [],
        create_node: () => `n${++nodes}`,
        delete_book: () => null,
        ...extra,
    });
}

describe('structure templates', () => {
    it('are nine, in order, with the node counts of each, and offered by project type', () => {
        const templates = english();
        const count = (nodes: StructureTemplate['structure']): number =>
            nodes.reduce((sum, node) => sum + 1 + count(node.children ?? []), 0);
        expect(templates.map((t) => [t.id, count(t.structure)])).toEqual([
            ['three-act', 9],
            ['heros-journey', 15],
            ['save-the-cat', 15],
            ['fichtean-curve', 8],
            ['freytags-pyramid', 12],
            ['five-act', 15],
            ['memoir', 9],
            ['business', 10],
            ['academic', 9],
        ]);
        expect(templatesFor(templates, 'non-fiction').map((t) => t.name)).toEqual([
            'Memoir / Biography',
            'Business / Strategy Book',
            'Academic / Thesis',
        ]);
        expect(templatesFor(templates, 'fiction')).toHaveLength(6);
    });

    it('have every name, title and guidance text in each of the six languages', () => {
        for (const code of ['en', 'es', 'fr', 'de', 'ja', 'pt-BR']) {
            const texts = ProjectTemplates(i18n.getFixedT(code)).flatMap(function all(template): string[] {
                const walk = (nodes: StructureTemplate['structure']): string[] =>
                    nodes.flatMap((n) => [n.title, n.description, ...walk(n.children ?? [])]);
                return [template.name, template.description, ...walk(template.structure)];
            });
            expect(texts.filter((text) => text.startsWith('templates.') || text.trim() === ''), code).toEqual([]);
        }
        // Each language carries every text itself rather than falling back to English.
        const keys = (code: keyof typeof TEMPLATE_TEXTS) => [...flatten(TEMPLATE_TEXTS[code] as Table).keys()].sort();
        for (const code of Object.keys(TEMPLATE_TEXTS) as (keyof typeof TEMPLATE_TEXTS)[])
            expect(keys(code), code).toEqual(keys('en'));
    });
});

describe('creating a project', () => {
    it.each([
        // [template, [parent, title, order index] of the created nodes in call order]
        [
            'three-act',
            [
                [undefined, 'Act I: The Setup', 0],
                ['n1', 'Inciting Incident', 1],
                ['n1', 'Plot Point 1', 2],
                [undefined, 'Act II: The Confrontation', 3],
                ['n4', 'Midpoint', 4],
                ['n4', 'Plot Point 2', 5],
                [undefined, 'Act III: The Resolution', 6],
                ['n7', 'Climax', 7],
                ['n7', 'Resolution', 8],
            ],
        ],
        // All fifteen at the top level, sections among chapters.
        ['save-the-cat', 'flat'],
    ] as const)('from "%s" numbers the nodes through the whole tree, parents first', async (id, order) => {
        const bridge = projectBackend();
        const template = byId(id);
        const expected =
            order === 'flat' ? template.structure.map((node, index) => [undefined, node.title, index]) : order;
        if (order === 'flat') expect(expected.map((row) => row[2])).toEqual([...Array(15).keys()]);
        await createProject({ title: 'Skeleton', author: '', projectType: 'fiction', structure: template.structure });
        expect(bridge.callsOf('create_book')).toEqual([{ title: 'Skeleton', projectType: 'fiction' }]);
        const created = bridge.callsOf('create_node');
        expect(created.map((c) => [c.parentId, c.title, c.orderIndex])).toEqual(expected);
        expect(created.every((c) => c.bookId === 'b-new' && typeof c.chapterNotes === 'string' && c.chapterNotes !== '')).toBe(true);
        expect(created[1]?.chapterNotes).toBe(
            id === 'three-act'
                ? "The event that sets the story in motion and disrupts the protagonist's ordinary world."
                : 'Someone hints at the lesson the protagonist will have to learn.',
        );
        expect(created.some((c) => 'summary' in c || 'content' in c)).toBe(false);
    });

    it('creates a blank project as a book without nodes', async () => {
        const bridge = projectBackend();
        expect(await createProject({ title: 'Blank', author: 'Ann', projectType: 'non-fiction' })).toBe('b-new');
        expect(bridge.callsOf('create_book')).toEqual([{ title: 'Blank', author: 'Ann', projectType: 'non-fiction' }]);
        expect(bridge.calls.filter((c) => c.cmd !== 'create_book')).toEqual([]);
    });

    it('deletes the half-made book when a node cannot be created, and reports the failure', async () => {
        let nodes = 0;
        const bridge = projectBackend({
            create_node: () => {
                if (++nodes === 3) throw 'database is locked';
                return `n${nodes}`;
            },
        });
        await expect(
            createProject({ title: 'Half', author: '', projectType: 'fiction', structure: byId('three-act').structure }),
        ).rejects.toBe('database is locked');
        expect(bridge.callsOf('delete_book')).toEqual([{ bookId: 'b-new' }]);
    });
});

describe('new-project wizard', () => {
    function renderWizard(bridge = projectBackend()) {
        const onClose = vi.fn();
        const onProjectCreated = vi.fn();
        const props = { onClose, onProjectCreated };
        const view = render(<NewProjectWizard isOpen {...props} />);
        const reopen = () => {
            view.rerender(<NewProjectWizard isOpen={false} {...props} />);
            view.rerender(<NewProjectWizard isOpen {...props} />);
        };
        return { bridge, onClose, onProjectCreated, reopen };
    }
    const primary = (name: RegExp) => screen.getByRole('button', { name });

    it('walks type, details and template, and creates the project in the interface language', async () => {
        const { bridge, onProjectCreated, onClose } = renderWizard();
        const success = vi.spyOn(toast, 'success');
        fireEvent.click(screen.getByRole('button', { name: /Non-Fiction/ }));
        expect(screen.getByRole('heading', { name: 'New Non-Fiction Project' })).toBeInTheDocument();
        expect(screen.getByPlaceholderText('The Future of AI')).toHaveFocus();
        expect(primary(/Create Project/)).toBeDisabled();
        fireEvent.change(screen.getByLabelText('Project Title'), { target: { value: 'Ledger' } });
        fireEvent.click(screen.getByLabelText('From Template'));
        fireEvent.click(primary(/Next/));

        expect(screen.getByText('Select a template to view details')).toBeInTheDocument();
        expect(primary(/Create Project/)).toBeDisabled();
        const list = screen.getByRole('group', { name: 'Select Structure' });
        expect(within(list).getAllByRole('button').map((b) => b.textContent)).toEqual([
            'Memoir / Biography',
            'Business / Strategy Book',
            'Academic / Thesis',
        ]);
        fireEvent.click(within(list).getByRole('button', { name: 'Memoir / Biography' }));
        const preview = screen.getByRole('list', { name: 'Structure Preview' });
        expect(within(preview).getByText('Prologue: The Hook')).toBeInTheDocument();

        await act(async () => fireEvent.click(primary(/Create Project/)));
        expect(bridge.callsOf('create_node')).toHaveLength(9);
        expect(success).toHaveBeenCalledWith('Project created successfully');
        expect(onProjectCreated).toHaveBeenCalledWith('b-new');
        expect(onClose).toHaveBeenCalled();
        // A success starts afresh.
        expect(screen.getByRole('heading', { name: 'What are you writing today?' })).toBeInTheDocument();
    });

    it('keeps its state across Cancel, and forgets a template of the other project type', () => {
        const { reopen, bridge } = renderWizard();
        fireEvent.click(screen.getByRole('button', { name: /^Fiction/ }));
        fireEvent.change(screen.getByLabelText('Project Title'), { target: { value: 'Kept' } });
        fireEvent.click(screen.getByLabelText('From Template'));
        fireEvent.click(primary(/Next/));
        fireEvent.click(screen.getByRole('button', { name: 'Three Act Structure' }));
        fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
        reopen();
        expect(screen.getByRole('button', { name: 'Three Act Structure' })).toHaveAttribute('aria-pressed', 'true');

        fireEvent.click(screen.getByRole('button', { name: 'Back' }));
        fireEvent.click(screen.getByRole('button', { name: 'Back' }));
        // With a kept title, "Create Project" is enabled on the first step already.
        expect(primary(/Create Project/)).toBeEnabled();
        fireEvent.click(screen.getByRole('button', { name: /Non-Fiction/ }));
        fireEvent.click(primary(/Next/));
        expect(screen.getByText('Select a template to view details')).toBeInTheDocument();
        expect(primary(/Create Project/)).toBeDisabled();
        expect(bridge.callsOf('create_book')).toEqual([]);
    });

    it('stays on its step with the backend text when creation fails, and leaves no book behind', async () => {
        const error = vi.spyOn(toast, 'error');
        const bridge = projectBackend({ get_nodes: () => { throw 'Database error: disk I/O error'; } });
        const { onProjectCreated } = renderWizard(bridge);
        fireEvent.click(screen.getByRole('button', { name: /^Fiction/ }));
        fireEvent.change(screen.getByLabelText('Project Title'), { target: { value: 'Doomed' } });
        fireEvent.click(screen.getByLabelText('From Template'));
        fireEvent.click(primary(/Next/));
        fireEvent.click(screen.getByRole('button', { name: 'Fichtean Curve' }));
        await act(async () => fireEvent.click(primary(/Create Project/)));
        expect(error).toHaveBeenCalledWith('Failed to create project', { description: 'Database error: disk I/O error' });
        expect(bridge.callsOf('delete_book')).toEqual([{ bookId: 'b-new' }]);
        expect(onProjectCreated).not.toHaveBeenCalled();
        expect(primary(/Create Project/)).toBeEnabled();
    });
});

describe('project manager', () => {
    const ACTIVE = book('b1', 'Dune', {
        author: 'Frank',
        description: 'Desert planet',
        elevator_pitch: 'Spice',
        genre: 'SF',
        theme: 'Power',
        language: 'en',
        point_of_view: 'third',
        tense: 'past',
    });
    const OTHER = book('b2', 'Emma', { author: 'Jane' });

    function renderManager(handlers: Record<string, (args: Record<string, unknown>) => unknown> = {}) {
        let books = [ACTIVE, OTHER];
        const bridge = installFakeBridge({
            get_books: () => books,
            update_book_metadata: (args) => {
                const fresh = { ...books.find((b) => b.id === args.bookId)!, title: args.title as string };
                books = [fresh, ...books.filter((b) => b.id !== args.bookId)];
                return null;
            },
            delete_book: (args) => {
                books = books.filter((b) => b.id !== args.bookId);
                return null;
            },
            ...handlers,
        });
        const props = { onClose: vi.fn(), onSelectBook: vi.fn(), onCreateProject: vi.fn(), onBookDeleted: vi.fn() };
        render(<ProjectManagerDialog isOpen activeBook={ACTIVE} {...props} />);
        return { bridge, ...props };
    }
    const card = (title: string) => screen.getByText(title).closest('li') as HTMLElement;

    it('lists the books in the backend order after the create tile, marking the active one', async () => {
        renderManager();
        await screen.findByText('Emma');
        const items = screen.getAllByRole('listitem');
        expect(items.map((li) => li.textContent)).toEqual([
            'Create New Project',
            'DuneFrankCurrently Active',
            'EmmaJaneClick to open',
        ]);
    });

    it('renames the active book keeping its other fields, and hands the fresh record to the frame', async () => {
        const { bridge, onSelectBook } = renderManager();
        await screen.findByText('Dune');
        fireEvent.click(within(card('Dune')).getByRole('button', { name: 'Edit Project' }));
        fireEvent.change(screen.getByLabelText('Project title'), { target: { value: '   ' } });
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save changes' })));
        expect(bridge.callsOf('update_book_metadata')).toEqual([]);

        fireEvent.change(screen.getByLabelText('Project title'), { target: { value: 'Dune Messiah' } });
        fireEvent.change(screen.getByLabelText('Author'), { target: { value: '' } });
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Save changes' })));
        expect(bridge.callsOf('update_book_metadata')).toEqual([
            {
                bookId: 'b1',
                title: 'Dune Messiah',
                description: 'Desert planet',
                elevatorPitch: 'Spice',
                genre: 'SF',
                theme: 'Power',
                projectType: 'fiction',
                language: 'en',
                pointOfView: 'third',
                tense: 'past',
            },
        ]);
        await waitFor(() => expect(onSelectBook).toHaveBeenCalledWith(expect.objectContaining({ id: 'b1', title: 'Dune Messiah' })));
    });

    it('deletes after the inline confirmation, whose card no longer opens, and reports a failure', async () => {
        const { bridge, onSelectBook, onBookDeleted } = renderManager();
        await screen.findByText('Emma');
        fireEvent.click(within(card('Emma')).getByRole('button', { name: 'Delete Project' }));
        fireEvent.click(within(card('Emma')).getByRole('button', { name: /Emma/ }));
        expect(onSelectBook).not.toHaveBeenCalled();
        await act(async () => fireEvent.click(within(card('Emma')).getByRole('button', { name: 'Delete' })));
        expect(bridge.callsOf('delete_book')).toEqual([{ bookId: 'b2' }]);
        expect(onBookDeleted).toHaveBeenCalledWith('b2');
        await waitFor(() => expect(screen.queryByText('Emma')).toBeNull());

        const error = vi.spyOn(toast, 'error');
        bridge.on('delete_book', () => {
            throw 'vector store is busy';
        });
        fireEvent.click(within(card('Dune')).getByRole('button', { name: 'Delete Project' }));
        await act(async () => fireEvent.click(within(card('Dune')).getByRole('button', { name: 'Delete' })));
        expect(error).toHaveBeenCalledWith('Failed to delete project', { description: 'vector store is busy' });
        expect(screen.getByText('Dune')).toBeInTheDocument();
    });

    it('shows no list of an earlier opening while the fresh one is read', async () => {
        let answer = deferred<unknown>();
        installFakeBridge({ get_books: () => answer.promise });
        const props = { activeBook: ACTIVE, onClose: vi.fn(), onSelectBook: vi.fn(), onCreateProject: vi.fn() };
        const view = render(<ProjectManagerDialog isOpen {...props} />);
        await act(async () => answer.resolve([ACTIVE, OTHER]));
        expect(screen.getByText('Emma')).toBeInTheDocument();

        view.rerender(<ProjectManagerDialog isOpen={false} {...props} />);
        answer = deferred<unknown>();
        view.rerender(<ProjectManagerDialog isOpen {...props} />);
        expect(screen.queryByText('Emma')).toBeNull();
        await act(async () => answer.resolve([OTHER]));
        expect(screen.getByText('Emma')).toBeInTheDocument();
        expect(screen.queryByText('Dune')).toBeNull();
    });
});
