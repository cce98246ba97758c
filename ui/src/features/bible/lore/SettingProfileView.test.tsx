import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';

import type { Node, Tag } from '../../../lib/records';
import { bridgeReady, installFakeBridge, type CommandHandler } from '../../../test/fakeBridge';
import { lorePrompt } from './lorePrompt';
import { SettingProfileView } from './SettingProfileView';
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

const entry = (id: string, title: string) => ({ id, book_id: 'b1', type: 'setting', title, content: '<p>body</p>' }) as Node;
const tag = (id: string, name: string): Tag => ({ id, book_id: 'b1', name, color: '#EF4444' });
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

function mount(own: Tag[], handlers: Record<string, CommandHandler> = {}) {
    const bridge = installFakeBridge({
        get_setting_profile: ({ nodeId }) => ({ node_id: nodeId, setting_type: 'Location', details: null }),
        get_tags: () => [tag('t1', 'Weapon'), tag('t2', 'City'), tag('t3', 'Ruin')],
        get_tags_for_node: () => own,
        get_node: ({ nodeId }) => entry(nodeId as string, 'Glass Keep'),
        update_setting_profile: () => null,
        set_node_tags: () => null,
        update_node_title: () => null,
        update_node_content: () => null,
        ...handlers,
    });
    const onSave = changeSpy('lore');
    const view = render(<SettingProfileView activeNode={entry('n1', 'Glass Keep')} />);
    return { bridge, onSave, view };
}

describe('the lore prompt', () => {
    it.each([
        [['Weapon', 'City'], 'Generate detailed lore for: Glass Keep. Tags: Weapon, City. Create a rich, immersive description.'],
        [[], 'Generate detailed lore for: Glass Keep. Type: Location. Create a rich, immersive description.'],
    ])('with tags %j', (tags, prompt) => expect(lorePrompt('Glass Keep', tags)).toBe(prompt));
});

describe('a lore entry', () => {
    it('generates its body from the name and tags, keeps the reply type as the setting type', async () => {
        const { bridge, onSave } = mount([tag('t1', 'Weapon'), tag('t2', 'City')], {
            ai_generate_lore: () => ({ title: 'ignored', type: 'Fortress', details: '<p>Walls of glass.</p>' }),
        });
        await advance(50);
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Generate with AI' })));
        await advance(1100);
        expect(bridge.callsOf('ai_generate_lore')).toEqual([
            { bookId: 'b1', prompt: 'Generate detailed lore for: Glass Keep. Tags: Weapon, City. Create a rich, immersive description.' },
        ]);
        expect(bridge.callsOf('update_node_content')).toContainEqual({ nodeId: 'n1', content: '<p>Walls of glass.</p>' });
        expect(bridge.callsOf('update_setting_profile')).toEqual([{ nodeId: 'n1', settingType: 'Fortress', details: null }]);
        expect(bridge.callsOf('update_node_title')).toEqual([]);
        expect(onSave).toHaveBeenCalled();
    });

    it('refuses generation for a blank name', async () => {
        const { bridge } = mount([]);
        await advance(50);
        fireEvent.change(screen.getByPlaceholderText('Setting Name'), { target: { value: '  ' } });
        await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Generate with AI' })));
        expect(bridge.callsOf('ai_generate_lore')).toEqual([]);
    });

    it('saves tags in chip order a second after the last change, an empty list after the last chip goes', async () => {
        const { bridge } = mount([tag('t1', 'Weapon')]);
        await advance(50);
        fireEvent.click(screen.getByRole('button', { name: 'Add Label' }));
        fireEvent.click(screen.getByRole('button', { name: 'Ruin' }));
        await advance(900);
        expect(bridge.callsOf('set_node_tags')).toEqual([]);
        await advance(200);
        expect(bridge.callsOf('set_node_tags')).toEqual([{ nodeId: 'n1', tagIds: ['t1', 't3'] }]);
        fireEvent.click(screen.getByRole('button', { name: 'Remove Weapon' }));
        fireEvent.click(screen.getByRole('button', { name: 'Remove Ruin' }));
        await advance(1100);
        expect(bridge.callsOf('set_node_tags')[1]).toEqual({ nodeId: 'n1', tagIds: [] });
        // Neither the profile nor the title changed.
        expect(bridge.callsOf('update_setting_profile')).toEqual([]);
        expect(bridge.callsOf('update_node_title')).toEqual([]);
    });

    it('stores a changed name as the title, never a blank one, and a name typed back unsaved sends nothing', async () => {
        const { bridge, onSave } = mount([]);
        await advance(50);
        const name = screen.getByPlaceholderText('Setting Name');
        fireEvent.change(name, { target: { value: 'Glass' } });
        fireEvent.change(name, { target: { value: 'Glass Keep' } });
        await advance(1100);
        expect(bridge.calls.filter((c) => c.cmd.startsWith('update_') || c.cmd === 'set_node_tags')).toEqual([]);
        fireEvent.change(name, { target: { value: '   ' } });
        await advance(1100);
        expect(bridge.callsOf('update_node_title')).toEqual([]);
        fireEvent.change(name, { target: { value: 'The Glass Keep' } });
        await advance(1100);
        expect(bridge.callsOf('update_node_title')).toEqual([{ nodeId: 'n1', title: 'The Glass Keep' }]);
        expect(onSave).toHaveBeenCalledTimes(1);
    });

    it('saves a pending edit to its own entry when another is selected', async () => {
        const { bridge, view } = mount([]);
        await advance(50);
        fireEvent.change(screen.getByPlaceholderText('Setting Name'), { target: { value: 'Keep of Glass' } });
        view.rerender(<SettingProfileView activeNode={entry('n2', 'Salt Road')} />);
        await advance(10);
        expect(bridge.callsOf('update_node_title')).toEqual([{ nodeId: 'n1', title: 'Keep of Glass' }]);
        expect(screen.getByPlaceholderText('Setting Name')).toHaveValue('Salt Road');
    });
});
