import { describe, expect, it } from 'vitest';

import type { ProviderConfig } from '../../../lib/records';
import {
    initialProviderSettings,
    providerSettingsReducer,
    type ProviderSettingsAction,
    type ProviderSettingsState,
} from './providerForm';

const run = (...actions: ProviderSettingsAction[]): ProviderSettingsState =>
    actions.reduce(providerSettingsReducer, initialProviderSettings);

const ANTHROPIC = { type: 'Anthropic', model: 'claude-x', api_key: 'ak' } as ProviderConfig;
const OLLAMA = { type: 'Ollama', model: 'llama', base_url: 'http://h:1' } as ProviderConfig;

describe('the provider settings', () => {
    it('shows the active configuration and brings back each remembered one, else the defaults', () => {
        const loaded = run({ type: 'activeLoaded', config: ANTHROPIC }, { type: 'allLoaded', configs: [ANTHROPIC, OLLAMA] });
        expect(loaded).toMatchObject({ selected: 'Anthropic', form: { model: 'claude-x', api_key: 'ak' } });
        const edited = [
            { type: 'edit', field: 'model', value: 'typed' },
            { type: 'choose', provider: 'Ollama' },
        ] as const;
        const ollama = edited.reduce(providerSettingsReducer, loaded);
        expect(ollama.form).toEqual({ model: 'llama', base_url: 'http://h:1', api_key: undefined });
        // What was typed and not saved is not remembered.
        expect(providerSettingsReducer(ollama, { type: 'choose', provider: 'Anthropic' }).form.model).toBe('claude-x');
        expect(providerSettingsReducer(ollama, { type: 'choose', provider: 'OpenAI' }).form).toEqual({
            model: '',
            base_url: undefined,
            api_key: undefined,
        });
    });

    it('runs a save through storing and testing, and remembers a stored configuration whose test fails', () => {
        const stored = { type: 'OpenAI', model: 'gpt', api_key: 'k' } as ProviderConfig;
        const failed = { success: false, message: 'Validation failed: 401' };
        const steps: [ProviderSettingsAction, Partial<ProviderSettingsState>][] = [
            [{ type: 'saveStarted' }, { saving: true, saved: false, validating: false, error: null, validation: null }],
            [{ type: 'stored', config: stored }, { saving: true, saved: true, validating: true }],
            [{ type: 'validated', validation: failed }, { saving: false, saved: true, validating: false, validation: failed }],
            [{ type: 'savedMarkGone' }, { saved: false, validation: failed }],
        ];
        let state = run({ type: 'choose', provider: 'OpenAI' });
        for (const [action, expected] of steps) {
            state = providerSettingsReducer(state, action);
            expect(state, action.type).toMatchObject(expected);
        }
        expect(state.remembered.OpenAI).toBe(stored);
        state = providerSettingsReducer(state, { type: 'choose', provider: 'Cloud' });
        expect(state.validation).toBeNull();
        expect(providerSettingsReducer(state, { type: 'choose', provider: 'OpenAI' }).form.model).toBe('gpt');
    });

    it('shows a refused save and clears it on the next save or card', () => {
        const refused = run({ type: 'saveStarted' }, { type: 'saveFailed', error: 'Model name is required' });
        expect(refused).toMatchObject({ saving: false, saved: false, error: 'Model name is required' });
        expect(providerSettingsReducer(refused, { type: 'saveStarted' }).error).toBeNull();
        expect(providerSettingsReducer(refused, { type: 'choose', provider: 'OpenAI' }).error).toBeNull();
    });

    it('takes the local set-up result only when it stored the local provider', () => {
        const before = run({ type: 'choose', provider: 'OpenAI' }, { type: 'saveStarted' }, { type: 'saveFailed', error: 'x' });
        const set = providerSettingsReducer(before, { type: 'localSetUp', config: OLLAMA });
        expect(set).toMatchObject({ selected: 'Ollama', form: { model: 'llama' }, error: null, remembered: { Ollama: OLLAMA } });
        expect(providerSettingsReducer(before, { type: 'localSetUp', config: ANTHROPIC })).toBe(before);
    });
});
