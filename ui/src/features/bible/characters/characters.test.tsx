import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { toast } from 'sonner';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { CharacterProfile, Node } from '../../../lib/records';
import { bridgeReady, installFakeBridge, type FakeBridge } from '../../../test/fakeBridge';
import { node } from '../../../test/nodes';
import { book } from '../../../test/renderApp';
import { COVER_MAX_BYTES, pictureKind, PORTRAIT_MAX_BYTES, refusePicture } from '../../forms';
import { CharacterProfileView } from './CharacterProfileView';
import { CharactersSidebar } from './CharactersSidebar';
import { ImageGenerator } from './ImageGenerator';
import { StyleRecipeDialog } from './StyleRecipeDialog';
import { changeSpy } from '../../../test/changes';

vi.setConfig({ testTimeout: 30_000 });
beforeAll(bridgeReady);
beforeEach(() => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    for (const kind of ['error', 'success', 'info'] as const) vi.spyOn(toast, kind).mockImplementation(() => 0);
});
afterEach(() => vi.useRealTimers());

const PNG = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
const ascii = (text: string) => [...text].map((c) => c.charCodeAt(0));

const character = (id: string, title: string): Node => node(id, null, 0, { type: 'character', title });

/** A profile as the backend sends it: the picture as an array of byte values. */
type WireProfile = Omit<CharacterProfile, 'image_data'> & { image_data: number[] | null };

function profile(extra: Partial<WireProfile> = {}): WireProfile {
    return {
        node_id: 'c1',
        goals: 'find the ship',
        personality: 'stubborn',
        appearance: null,
        allies: null,
        enemies: null,
        image_data: null,
        image_metadata: null,
        ...extra,
    };
}

/** A backend holding one character whose profile the handlers below keep. */
function characterBackend(initial: WireProfile, extra: Record<string, (a: Record<string, unknown>) => unknown> = {}) {
    const stored = { ...initial };
    const bridge = installFakeBridge({
        get_character_profile: () => ({ ...stored }),
        get_character_timeline: () => [],
        update_character_profile: (args) => {
            for (const key of ['goals', 'personality', 'appearance', 'allies', 'enemies'] as const)
                if (key in args) stored[key] = args[key] as string;
        },
        update_node_title: () => null,
        upload_character_image: (args) => {
            stored.image_data = args.imageData as number[];
        },
        ...extra,
    });
    return { bridge, stored };
}

const field = (label: string) => screen.getByLabelText(label, { selector: 'textarea, input' });

async function renderProfile(bridge: FakeBridge, props: Partial<Parameters<typeof CharacterProfileView>[0]> = {}) {
    const onSave = changeSpy('characters');
    const onOpenChat = vi.fn();
    const view = render(
        <CharacterProfileView activeNode={character('c1', 'Mara')} onOpenChat={onOpenChat} {...props} />,
    );
    await waitFor(() => expect(field('Goals & Motivation')).toHaveValue('find the ship'));
    return { ...view, onSave, onOpenChat, bridge };
}

describe('character profile', () => {
    it('keeps unsaved Goals through a picture upload and saves them, never sending the picture', async () => {
        const { bridge, stored } = characterBackend(profile());
        await renderProfile(bridge);
        fireEvent.change(field('Goals & Motivation'), { target: { value: 'find the ship, then burn it' } });
        const picture = new File([new Uint8Array([...PNG, 1, 2, 3])], 'mara.png', { type: 'image/png' });
        fireEvent.change(screen.getByTestId('avatar-file'), { target: { files: [picture] } });
        await waitFor(() => expect(screen.getByAltText('Avatar')).toBeInTheDocument());
        expect(field('Goals & Motivation')).toHaveValue('find the ship, then burn it');
        await waitFor(() => expect(stored.goals).toBe('find the ship, then burn it'), { timeout: 3000 });
        expect(bridge.callsOf('upload_character_image')[0]?.imageData).toEqual([...PNG, 1, 2, 3]);
        for (const call of bridge.callsOf('update_character_profile')) expect(call).not.toHaveProperty('imageData');
    });

    it('stores a new name as the title and reloads the list; a blank name never becomes the title', async () => {
        const { bridge } = characterBackend(profile());
        const { onSave } = await renderProfile(bridge);
        fireEvent.change(field('Character Name'), { target: { value: 'Mara Vell' } });
        await waitFor(() => expect(bridge.callsOf('update_node_title')).toEqual([{ nodeId: 'c1', title: 'Mara Vell' }]), {
            timeout: 3000,
        });
        expect(onSave).toHaveBeenCalledTimes(1);
        // Only the name changed: the profile is not written again.
        expect(bridge.callsOf('update_character_profile')).toEqual([]);

        fireEvent.change(field('Character Name'), { target: { value: '   ' } });
        fireEvent.click(screen.getByRole('button', { name: /Generate Profile/ }));
        expect(toast.error).toHaveBeenCalledWith('Please provide a character name first');
        // The blank name's save runs after the wait, sending nothing.
        expect(screen.getByRole('status')).toHaveTextContent('Saving...');
        await waitFor(() => expect(screen.getByRole('status')).toHaveTextContent('Saved'), { timeout: 3000 });
        expect(bridge.callsOf('update_node_title')).toHaveLength(1);
        // Back to the first name after that save: stored again.
        fireEvent.change(field('Character Name'), { target: { value: 'Mara' } });
        await waitFor(() => expect(bridge.callsOf('update_node_title').at(-1)).toEqual({ nodeId: 'c1', title: 'Mara' }), {
            timeout: 3000,
        });
    });

    it('generates a profile from the name and Goals, keeps the picture and saves at once', async () => {
        const picture = [...PNG, 9];
        const { bridge, stored } = characterBackend(profile({ image_data: picture }), {
            ai_generate_character_profile: () => ({
                name: 'Ignored',
                goals: 'escape',
                personality: 'wry',
                appearance: 'tall',
                allies: 'Tom',
                enemies: 42,
            }),
        });
        await renderProfile(bridge);
        fireEvent.click(screen.getByRole('button', { name: /Generate Profile/ }));
        await waitFor(() => expect(stored.personality).toBe('wry'));
        expect(bridge.callsOf('ai_generate_character_profile')).toEqual([
            { bookId: 'b1', description: 'Character name: Mara. Goals: find the ship.' },
        ]);
        expect(bridge.callsOf('update_character_profile')).toEqual([
            { nodeId: 'c1', goals: 'escape', personality: 'wry', appearance: 'tall', allies: 'Tom', enemies: '42' },
        ]);
        expect(field('Character Name')).toHaveValue('Mara');
        expect(screen.getByAltText('Avatar')).toBeInTheDocument();
        expect(toast.success).toHaveBeenCalledWith('Character profile generated!');
    });

    it('shows the events with their descriptions cleaned', async () => {
        const { bridge } = characterBackend(profile(), {
            get_character_timeline: () => [
                {
                    id: 'e1',
                    book_id: 'b1',
                    title: 'The wreck',
                    date: 'Year 3',
                    order_index: 0,
                    description: '<p>She <strong>saw</strong> it<img src=x onerror="alert(1)"><script>alert(2)</script></p>',
                },
                { id: 'e2', book_id: 'b1', title: 'The storm', date: null, order_index: 1, description: 'Plain text & <more>' },
            ],
        });
        await renderProfile(bridge);
        fireEvent.click(screen.getByRole('tab', { name: 'Timeline (2)' }));
        const first = screen.getByText('The wreck').closest('li') as HTMLElement;
        expect(within(first).getByText('saw').tagName).toBe('STRONG');
        expect(first.querySelector('img, script')).toBeNull();
        expect(screen.getByText(/Plain text &/)).toBeInTheDocument();
    });
});

describe('pictures', () => {
    it.each([
        ['portrait at the limit', PORTRAIT_MAX_BYTES, PORTRAIT_MAX_BYTES, null],
        ['portrait one past', PORTRAIT_MAX_BYTES + 1, PORTRAIT_MAX_BYTES, 'tooLarge'],
        ['cover at the limit', COVER_MAX_BYTES, COVER_MAX_BYTES, null],
        ['cover one past', COVER_MAX_BYTES + 1, COVER_MAX_BYTES, 'tooLarge'],
    ])('%s', async (_name, size, limit, refusal) => {
        const bytes = new Uint8Array(size);
        bytes.set(PNG);
        expect(await refusePicture(new Blob([bytes]), limit)).toBe(refusal);
    });

    it.each([
        ['png', PNG, 'png'],
        ['jpeg', [0xff, 0xd8, 0xff, 0xe0], 'jpeg'],
        ['gif87a', ascii('GIF87a'), 'gif'],
        ['gif89a', ascii('GIF89a'), 'gif'],
        ['webp', [...ascii('RIFF'), 1, 2, 3, 4, ...ascii('WEBP')], 'webp'],
        ['wave (RIFF, not WebP)', [...ascii('RIFF'), 1, 2, 3, 4, ...ascii('WAVE')], null],
        ['text named .png', ascii('hello there'), null],
        ['svg', ascii('<svg xmlns='), null],
        ['empty', [], null],
    ])('reads %s by its first bytes', (_name, head, kind) => {
        expect(pictureKind(new Uint8Array(head))).toBe(kind);
    });

    it('refuses an oversized or unknown file in the uploader without sending it', async () => {
        const { bridge } = characterBackend(profile());
        await renderProfile(bridge);
        const big = new File([new Uint8Array(PORTRAIT_MAX_BYTES + 1)], 'big.png');
        fireEvent.change(screen.getByTestId('avatar-file'), { target: { files: [big] } });
        await waitFor(() => expect(toast.error).toHaveBeenCalledWith('File is too large (max 5MB)'));
        fireEvent.change(screen.getByTestId('avatar-file'), { target: { files: [new File(['text'], 'a.png')] } });
        await waitFor(() => expect(toast.error).toHaveBeenCalledWith('This file is not a PNG, JPEG, GIF or WebP picture.'));
        expect(bridge.callsOf('upload_character_image')).toEqual([]);
    });
});

describe('image generator', () => {
    const styles = [{ id: 's1', book_id: 'b1', name: 'Ink', prompt: 'Ink wash, muted', created_at: null }];

    function renderGenerator(extra = {}) {
        const bridge = installFakeBridge({
            get_project_styles: () => styles,
            generate_character_image: () => 'https://images/1.png',
            create_project_style: () => 's2',
            ...extra,
        });
        const onGenerateSuccess = vi.fn();
        const onClose = vi.fn();
        render(<ImageGenerator isOpen onClose={onClose} nodeId="c1" bookId="b1" onGenerateSuccess={onGenerateSuccess} />);
        return { bridge, onGenerateSuccess, onClose };
    }

    it('sends the preset prompt on Presets and an empty style on My Styles, the saved style in the prompt', async () => {
        const { bridge, onGenerateSuccess } = renderGenerator();
        fireEvent.click(screen.getByRole('button', { name: 'Anime' }));
        fireEvent.change(screen.getByPlaceholderText(/Wearing a red cloak/), { target: { value: 'red cloak' } });
        fireEvent.click(screen.getByRole('button', { name: /^Generate$/ }));
        await waitFor(() => expect(onGenerateSuccess).toHaveBeenCalled());
        fireEvent.click(screen.getByRole('tab', { name: 'My Styles' }));
        fireEvent.click(await screen.findByRole('button', { name: 'Ink' }));
        fireEvent.click(screen.getByRole('button', { name: /^Generate$/ }));
        await waitFor(() => expect(bridge.callsOf('generate_character_image')).toHaveLength(2));
        expect(bridge.callsOf('generate_character_image')).toEqual([
            { nodeId: 'c1', prompt: 'red cloak', style: 'Anime style, Studio Ghibli, high quality illustration' },
            { nodeId: 'c1', prompt: 'Ink wash, muted', style: '' },
        ]);
    });

    it('offers Save Style above 5 characters and stores trimmed texts', async () => {
        const { bridge } = renderGenerator();
        const prompt = screen.getByPlaceholderText(/Wearing a red cloak/);
        fireEvent.change(prompt, { target: { value: ' 1234' } });
        expect(screen.queryByRole('button', { name: /Save Style/ })).toBeNull();
        fireEvent.change(prompt, { target: { value: '  soft pastel  ' } });
        fireEvent.change(screen.getByLabelText('Style Name'), { target: { value: '  Pastel ' } });
        fireEvent.click(screen.getByRole('button', { name: /Save Style/ }));
        await waitFor(() =>
            expect(bridge.callsOf('create_project_style')).toEqual([{ bookId: 'b1', name: 'Pastel', prompt: 'soft pastel' }]),
        );
        expect(await screen.findByRole('tab', { name: 'My Styles', selected: true })).toBeInTheDocument();
    });

    it('shows a failed generation in the dialog and stays open', async () => {
        const { onClose } = renderGenerator({
            generate_character_image: () => {
                throw 'Failed to download generated image: HTTP 500';
            },
        });
        fireEvent.click(screen.getByRole('button', { name: /^Generate$/ }));
        expect(await screen.findByRole('alert')).toHaveTextContent(
            'Failed to generate image. Please try again. (Failed to download generated image: HTTP 500)',
        );
        expect(onClose).not.toHaveBeenCalled();
    });
});

describe('style recipe', () => {
    it.each([
        ['a prompt and no preset', JSON.stringify({ prompt: 'moody ink', style_preset: '' }), 'moody ink', 'Custom'],
        ['a preset', JSON.stringify({ prompt: 'p', style_preset: 'Anime style' }), 'p', 'Anime style'],
        ['no metadata', null, '', null],
        ['unreadable metadata', '{not json', '', null],
    ])('opens with %s', (_name, metadata, prompt, preset) => {
        installFakeBridge({});
        render(<StyleRecipeDialog isOpen onClose={() => {}} bookId="b1" picture={new Uint8Array(PNG)} metadata={metadata} />);
        expect(screen.getByPlaceholderText(/Describe the artistic style/)).toHaveValue(prompt);
        if (preset) expect(screen.getByText(`Original Preset: ${preset}`)).toBeInTheDocument();
        else expect(screen.queryByText(/Original Preset:/)).toBeNull();
    });

    it('saves the name and prompt as typed, enabled only when both are filled; Guess with AI sends base64', async () => {
        const bridge = installFakeBridge({ create_project_style: () => 's1', ai_guess_style_from_image: () => ' watercolour ' });
        const onClose = vi.fn();
        render(<StyleRecipeDialog isOpen onClose={onClose} bookId="b1" picture={new Uint8Array([104, 105])} metadata={null} />);
        const save = screen.getByRole('button', { name: 'Save Style' });
        fireEvent.change(screen.getByPlaceholderText('e.g. Main Cast Style'), { target: { value: ' Cast ' } });
        expect(save).toBeDisabled();
        fireEvent.click(screen.getByRole('button', { name: /Guess with AI/ }));
        await waitFor(() => expect(screen.getByPlaceholderText(/Describe the artistic style/)).toHaveValue(' watercolour '));
        expect(bridge.callsOf('ai_guess_style_from_image')).toEqual([{ bookId: 'b1', imageData: 'aGk=' }]);
        fireEvent.click(save);
        await waitFor(() =>
            expect(bridge.callsOf('create_project_style')).toEqual([{ bookId: 'b1', name: ' Cast ', prompt: ' watercolour ' }]),
        );
        expect(toast.success).toHaveBeenCalledWith('Style " Cast " saved!');
        expect(onClose).toHaveBeenCalled();
    });
});

describe('characters side panel', () => {
    function renderPanel(handlers: Record<string, (a: Record<string, unknown>) => unknown>) {
        const created: string[] = [];
        const bridge = installFakeBridge({
            get_nodes_by_type: () => [],
            create_character: (args) => {
                created.push(args.title as string);
                return `c${created.length}`;
            },
            update_character_profile: () => null,
            ...handlers,
        });
        render(<CharactersSidebar activeBook={book('b1', 'Tides')} onSelectNode={() => {}} />);
        return { bridge, created };
    }

    it('stores each suggestion with its profile in order and reports the count, disabled while it runs', async () => {
        let release!: () => void;
        const gate = new Promise<void>((resolve) => (release = resolve));
        const { bridge, created } = renderPanel({
            ai_suggest_characters: async () => (await gate, [
                { name: 'Ada', role: 'lead', description: 'd', goals: 'g1', personality: 'p1', appearance: 'a1', allies: '', enemies: 'e1' },
                { name: 'Bo', role: 'foil', description: 'd', goals: 'g2', personality: 'p2', appearance: 'a2', allies: 'x', enemies: '' },
            ]),
        });
        fireEvent.click(screen.getByRole('button', { name: /Auto-populate with AI/ }));
        expect(await screen.findByRole('button', { name: /Analyzing Story/ })).toBeDisabled();
        release();
        await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Added 2 characters from your story.'));
        expect(created).toEqual(['Ada', 'Bo']);
        expect(bridge.callsOf('update_character_profile')).toEqual([
            { nodeId: 'c1', goals: 'g1', personality: 'p1', appearance: 'a1', allies: '', enemies: 'e1' },
            { nodeId: 'c2', goals: 'g2', personality: 'p2', appearance: 'a2', allies: 'x', enemies: '' },
        ]);
    });

    it.each([
        ['an empty list', () => [], 'info', 'No new characters found in the story.'],
        [
            'a failure',
            () => {
                throw 'No content found in the story to analyze.';
            },
            'error',
            'Could not add characters from your story.',
        ],
    ] as const)('creates nothing after %s', async (_name, suggest, kind, message) => {
        const { created } = renderPanel({ ai_suggest_characters: suggest });
        fireEvent.click(screen.getByRole('button', { name: /Auto-populate with AI/ }));
        await waitFor(() => expect(toast[kind]).toHaveBeenCalledWith(message));
        expect(created).toEqual([]);
    });

    it('creates a new character titled as the button', async () => {
        const { created } = renderPanel({});
        await act(async () => fireEvent.click(screen.getByRole('button', { name: /New Character/ })));
        await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Created character: New Character'));
        expect(created).toEqual(['New Character']);
    });
});
