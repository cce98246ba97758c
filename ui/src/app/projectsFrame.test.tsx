import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';

import type { Book } from '../lib/records';
import { useWorkspace } from '../lib/workspace';
import { book, renderApp } from '../test/renderApp';

const title = () => screen.getByTestId('active-book-title');

/** A library in memory behind the book commands, newest first. */
function library(initial: Book[]) {
    let books = [...initial];
    return {
        get_books: () => books,
        create_book: (args: Record<string, unknown>) => {
            const made = book(`b${books.length + 10}`, args.title as string, { author: (args.author as string) ?? null });
            books = [made, ...books];
            return made.id;
        },
        delete_book: (args: Record<string, unknown>) => {
            books = books.filter((b) => b.id !== args.bookId);
            return null;
        },
        update_book_metadata: (args: Record<string, unknown>) => {
            const fresh = { ...books.find((b) => b.id === args.bookId)!, title: args.title as string };
            books = [fresh, ...books.filter((b) => b.id !== args.bookId)];
            return null;
        },
        get_nodes: () => [],
    };
}

async function openManager() {
    fireEvent.click(screen.getByRole('button', { name: 'Switch Project' }));
    return screen.findByTestId('project-manager');
}

async function deleteProject(manager: HTMLElement, name: string) {
    const card = (await within(manager).findByText(name)).closest('li') as HTMLElement;
    fireEvent.click(within(card).getByRole('button', { name: 'Delete Project' }));
    await act(async () => fireEvent.click(within(card).getByRole('button', { name: 'Delete' })));
}

describe('projects in the frame', () => {
    beforeEach(() => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
    });

    it('moves to the newest remaining book when the active one is deleted, and to a new first book when none is left', async () => {
        const { bridge } = renderApp(library([book('b1', 'Active'), book('b2', 'Second')]));
        await waitFor(() => expect(title()).toHaveTextContent('Active'));
        act(() => useWorkspace.setState({ selectedNode: { id: 'n1', book_id: 'b1' } as never }));
        const manager = await openManager();

        await deleteProject(manager, 'Active');
        await waitFor(() => expect(title()).toHaveTextContent('Second'));
        expect(useWorkspace.getState().selectedNode).toBeNull();

        await deleteProject(manager, 'Second');
        await waitFor(() => expect(title()).toHaveTextContent('My First Novel'));
        expect(bridge.callsOf('create_book')).toEqual([{ title: 'My First Novel', author: 'Me' }]);
    });

    it('shows the new title of the active book at once after a rename', async () => {
        renderApp(library([book('b1', 'Draft'), book('b2', 'Other')]));
        await waitFor(() => expect(title()).toHaveTextContent('Draft'));
        const manager = await openManager();
        const card = (await within(manager).findByText('Draft')).closest('li') as HTMLElement;
        fireEvent.click(within(card).getByRole('button', { name: 'Edit Project' }));
        fireEvent.change(within(manager).getByLabelText('Project title'), { target: { value: 'Final Title' } });
        await act(async () => fireEvent.click(within(manager).getByRole('button', { name: 'Save changes' })));
        await waitFor(() => expect(title()).toHaveTextContent('Final Title'));
    });

    it('opens the wizard from the manager and makes the new project the active book', async () => {
        renderApp(library([book('b1', 'Old')]));
        await waitFor(() => expect(title()).toHaveTextContent('Old'));
        const manager = await openManager();
        fireEvent.click(within(manager).getByRole('button', { name: 'Create New Project' }));
        const wizard = await screen.findByTestId('new-project-wizard');
        expect(screen.queryByTestId('project-manager')).toBeNull();
        fireEvent.click(within(wizard).getByRole('button', { name: /^Fiction/ }));
        fireEvent.change(within(wizard).getByLabelText('Project Title'), { target: { value: 'Brand New' } });
        await act(async () => fireEvent.click(within(wizard).getByRole('button', { name: /Create Project/ })));
        await waitFor(() => expect(title()).toHaveTextContent('Brand New'));
        expect(screen.queryByTestId('new-project-wizard')).toBeNull();
    });
});
