import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { toast } from 'sonner';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { Book } from '../../lib/records';
import { bridgeReady, installFakeBridge, type CommandHandler } from '../../test/fakeBridge';
import { book } from '../../test/renderApp';
import { BookDetailsView } from './BookDetailsView';
import { CoverGenerator } from './CoverGenerator';
import { coverStyle } from './coverStylePresets';

beforeAll(bridgeReady);
beforeEach(() => vi.spyOn(console, 'error').mockImplementation(() => {}));
afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
});

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

describe('the book details', () => {
    // The frame's part: after a save it reads the book again and hands the fresh record back.
    function mount(initial: Book, handlers: Record<string, CommandHandler> = {}) {
        vi.useFakeTimers();
        let stored = initial;
        let rerender: (book: Book) => void = () => {};
        const bridge = installFakeBridge({
            get_book_cover: () => null,
            update_book_metadata: (args) => {
                stored = {
                    ...stored,
                    title: args.title as string,
                    author: args.author as string,
                    language: args.language as string,
                    project_type: args.projectType as string,
                };
                return null;
            },
            ...handlers,
        });
        const onBookUpdated = vi.fn(() => rerender({ ...stored }));
        const view = render(<BookDetailsView activeBook={initial} onBookUpdated={onBookUpdated} />);
        // A save the view flushes as it unmounts answers after the test's cleanup: nothing to redraw then.
        rerender = (b) => {
            if (view.container.isConnected)
                view.rerender(<BookDetailsView activeBook={b} onBookUpdated={onBookUpdated} />);
        };
        return { bridge, onBookUpdated };
    }

    it('shows an absent language and type as English and Fiction and saves nothing until an edit', async () => {
        const { bridge } = mount(book('b1', 'Dune', { language: null, project_type: null, author: 'Frank' }));
        expect(screen.getByLabelText('Language')).toHaveValue('English');
        expect(screen.getByLabelText('Project Type')).toHaveValue('fiction');
        // Neither list starts on its first option for a book that has none.
        expect(screen.getByLabelText('Point of View')).toHaveValue('');
        await advance(3000);
        expect(bridge.callsOf('update_book_metadata')).toEqual([]);

        const author = screen.getByPlaceholderText('Author Name');
        for (const text of ['', 'F', 'Fr']) {
            fireEvent.change(author, { target: { value: text } });
            await advance(400);
        }
        fireEvent.change(author, { target: { value: '' } });
        await advance(999);
        expect(bridge.callsOf('update_book_metadata')).toEqual([]);
        await advance(10);
        expect(bridge.callsOf('update_book_metadata')).toEqual([
            {
                bookId: 'b1',
                title: 'Dune',
                author: '',
                genre: '',
                theme: '',
                elevatorPitch: '',
                description: '',
                language: 'English',
                pointOfView: '',
                tense: '',
                projectType: 'fiction',
            },
        ]);
        expect(screen.getByRole('status')).toHaveTextContent(/^Saved /);
    });

    it('keeps the stored title for an emptied one, and refills the field from the fresh record', async () => {
        const { bridge } = mount(book('b1', 'Dune'));
        const title = screen.getByPlaceholderText('Book Title');
        fireEvent.change(title, { target: { value: '' } });
        await advance(1010);
        expect(bridge.callsOf('update_book_metadata')[0]).toMatchObject({ title: 'Dune' });
        expect(title).toHaveValue('Dune');
        await advance(3000);
        expect(bridge.callsOf('update_book_metadata')).toHaveLength(1);
    });

    it('keeps what was typed while a save was under way when the fresh record arrives', async () => {
        let answer: () => void = () => {};
        const { bridge } = mount(book('b1', 'Dune'), {
            update_book_metadata: () => new Promise<void>((resolve) => (answer = () => resolve())),
        });
        fireEvent.change(screen.getByPlaceholderText('Author Name'), { target: { value: 'Frank' } });
        await advance(1010);
        fireEvent.change(screen.getByPlaceholderText('e.g. Sci-Fi, Fantasy, Mystery'), { target: { value: 'Sci' } });
        await act(async () => answer());
        expect(screen.getByPlaceholderText('e.g. Sci-Fi, Fantasy, Mystery')).toHaveValue('Sci');
        await advance(1010);
        await act(async () => answer());
        expect(bridge.callsOf('update_book_metadata')[1]).toMatchObject({ author: 'Frank', genre: 'Sci' });
    });

    it('switches to the non-fiction labels and choices at once', () => {
        mount(book('b1', 'Essays', { point_of_view: 'Third Person Limited' }));
        const pov = () => [...(screen.getByLabelText(/Point of View|Perspective/) as HTMLSelectElement).options].map((o) => o.text);
        expect(pov()).toContain('Third Person Limited');
        fireEvent.change(screen.getByLabelText('Project Type'), { target: { value: 'non-fiction' } });
        expect(screen.getByLabelText('Category')).toHaveAttribute('placeholder', 'e.g., Biography, Self-Help, Academic');
        expect(screen.getByLabelText('Subject / Style')).toBeInTheDocument();
        expect(pov().slice(1)).toEqual([
            'First Person (I/Me)',
            'Third Person (The author/The subject)',
            'Direct Address (You)',
        ]);
    });

    it('shows the model reply of the language test, or the failure box', async () => {
        let reply: CommandHandler = () => '¡Hola! Puedo escribir en español.';
        installFakeBridge({ get_book_cover: () => null, ai_test_language: (args) => reply(args) });
        render(<BookDetailsView activeBook={book('b1', 'Dune', { language: 'Spanish' })} onBookUpdated={() => {}} />);
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Test' })));
        expect(screen.getByText('Model Response:').parentElement).toHaveTextContent('“¡Hola! Puedo escribir en español.”');
        reply = () => Promise.reject('connection refused');
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Test' })));
        expect(screen.getAllByText('Failed to test language. Please check your connection and model settings.').length).toBeGreaterThan(0);
        fireEvent.change(screen.getByLabelText('Language'), { target: { value: '' } });
        expect(screen.getByRole('button', { name: 'Test' })).toBeDisabled();
    });
});

describe('the cover upload', () => {
    const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    const file = (size: number, head = PNG) => {
        const bytes = new Uint8Array(size);
        bytes.set(head);
        return new File([bytes], 'cover.png', { type: 'image/png' });
    };

    it.each([
        ['exactly 10,485,760 bytes', () => file(10_485_760), true],
        ['10,485,761 bytes', () => file(10_485_761), false],
        ['a text file named .png', () => file(64, [0x68, 0x65, 0x6c, 0x6c, 0x6f]), false],
    ])('%s', async (_, make, sent) => {
        const chosen = make();
        const bridge = installFakeBridge({ get_book_cover: () => null, upload_book_cover: () => null });
        const error = vi.spyOn(toast, 'error');
        render(<BookDetailsView activeBook={book('b1', 'Dune')} onBookUpdated={() => {}} />);
        const input = screen.getByTestId('cover-file');
        await act(async () => {
            fireEvent.change(input, { target: { files: [chosen] } });
            for (let i = 0; i < 40 && bridge.callsOf('upload_book_cover').length === 0; i++) await new Promise((r) => setTimeout(r, 5));
        });
        expect(bridge.callsOf('upload_book_cover').length).toBe(sent ? 1 : 0);
        if (sent) expect((bridge.callsOf('upload_book_cover')[0]!.imageData as number[]).length).toBe(chosen.size);
        else expect(error).toHaveBeenCalledTimes(1);
    }, 60_000);
});

describe('the cover generator', () => {
    function mount() {
        const bridge = installFakeBridge({
            get_project_styles: () => [{ id: 's1', book_id: 'b1', name: 'Ink', prompt: 'ink wash, muted', created_at: '' }],
            generate_book_cover: () => 'https://x/a.png',
            get_book_cover: () => ({ book_id: 'b1', image_data: [1, 2, 3], image_metadata: null }),
        });
        render(<CoverGenerator isOpen onClose={() => {}} bookId="b1" onGenerateSuccess={() => {}} />);
        return bridge;
    }
    const prompt = () => screen.getByLabelText('Visual Description / Prompt');

    it('needs three characters to generate and six to offer saving the style', () => {
        mount();
        const generate = screen.getByRole('button', { name: 'Generate Cover' });
        for (const [text, canGenerate, canSave] of [
            ['ab', false, false],
            ['abc', true, false],
            ['abcde', true, false],
            ['abcdef', true, true],
        ] as const) {
            fireEvent.change(prompt(), { target: { value: text } });
            expect(generate.hasAttribute('disabled'), text).toBe(!canGenerate);
            expect(screen.queryByRole('button', { name: 'Save Style' }) !== null, text).toBe(canSave);
        }
    });

    it('sends the preset on Presets and an empty style from My Styles, even after a preset was chosen', async () => {
        expect(coverStyle('saved', 'fantasy')).toBe('');
        const bridge = mount();
        fireEvent.click(screen.getByRole('button', { name: 'Fantasy' }));
        fireEvent.change(prompt(), { target: { value: 'a lighthouse' } });
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Generate Cover' })));
        expect(bridge.callsOf('generate_book_cover')[0]).toEqual({
            bookId: 'b1',
            prompt: 'a lighthouse',
            style: 'Fantasy digital art, epic scenery, magical atmosphere, detailed concept art',
        });
        fireEvent.click(screen.getByRole('tab', { name: 'My Styles' }));
        fireEvent.click(await screen.findByRole('button', { name: 'Ink' }));
        fireEvent.click(screen.getByRole('tab', { name: 'Presets' }));
        fireEvent.click(screen.getByRole('button', { name: 'Fantasy' }));
        fireEvent.click(screen.getByRole('tab', { name: 'My Styles' }));
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Regenerate' })));
        expect(bridge.callsOf('generate_book_cover')[1]).toEqual({ bookId: 'b1', prompt: 'ink wash, muted', style: '' });
        expect(within(screen.getByRole('dialog')).getByRole('button', { name: 'Use This Cover' })).toBeInTheDocument();
    });
});
