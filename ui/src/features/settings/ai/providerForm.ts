// The provider settings as a state machine, apart from React and the backend:
//
//   idle ──saveStarted──▶ saving ──stored──▶ validating ──validated──▶ idle (a result shown)
//                          │ saveFailed ──▶ idle (an error shown)
//
// The configuration each type last held is remembered, so choosing a card again brings its fields
// back without asking the backend. The container runs the commands and the saved mark's timer.
import type { ProviderConfig, ProviderType } from '../../../lib/records';
import { formFor, type ProviderForm } from './providerOptions';

export interface Validation {
    success: boolean;
    message: string;
}

export interface ProviderSettingsState {
    selected: ProviderType;
    form: ProviderForm;
    remembered: Partial<Record<ProviderType, ProviderConfig>>;
    saving: boolean;
    /** The brief mark beside the save button after a stored configuration. */
    saved: boolean;
    validating: boolean;
    error: string | null;
    validation: Validation | null;
}

export type ProviderSettingsAction =
    /** The active configuration as the backend keeps it. */
    | { type: 'activeLoaded'; config: ProviderConfig }
    /** Every configuration the backend keeps, one per type. */
    | { type: 'allLoaded'; configs: readonly ProviderConfig[] }
    | { type: 'choose'; provider: ProviderType }
    | { type: 'edit'; field: keyof ProviderForm; value: string }
    | { type: 'saveStarted' }
    | { type: 'saveFailed'; error: string }
    | { type: 'stored'; config: ProviderConfig }
    | { type: 'validated'; validation: Validation }
    | { type: 'savedMarkGone' }
    /** The local set-up finished and stored this configuration. */
    | { type: 'localSetUp'; config: ProviderConfig };

export const initialProviderSettings: ProviderSettingsState = {
    selected: 'Cloud',
    form: formFor('Cloud', undefined),
    remembered: {},
    saving: false,
    saved: false,
    validating: false,
    error: null,
    validation: null,
};

function show(state: ProviderSettingsState, provider: ProviderType, config: ProviderConfig | undefined): ProviderSettingsState {
    return { ...state, selected: provider, form: formFor(provider, config), error: null, validation: null };
}

export function providerSettingsReducer(state: ProviderSettingsState, action: ProviderSettingsAction): ProviderSettingsState {
    switch (action.type) {
        case 'activeLoaded':
            return { ...state, selected: action.config.type, form: formFor(action.config.type, action.config) };
        case 'allLoaded': {
            const remembered = { ...state.remembered };
            for (const config of action.configs) remembered[config.type] = config;
            return { ...state, remembered };
        }
        case 'choose':
            return show(state, action.provider, state.remembered[action.provider]);
        case 'edit':
            return { ...state, form: { ...state.form, [action.field]: action.value } };
        case 'saveStarted':
            return { ...state, saving: true, saved: false, error: null, validation: null };
        case 'saveFailed':
            return { ...state, saving: false, error: action.error };
        case 'stored':
            // A configuration the backend keeps is remembered even when its test then fails.
            return {
                ...state,
                remembered: { ...state.remembered, [action.config.type]: action.config },
                saved: true,
                validating: true,
            };
        case 'validated':
            return { ...state, validation: action.validation, validating: false, saving: false };
        case 'savedMarkGone':
            return { ...state, saved: false };
        case 'localSetUp':
            if (action.config.type !== 'Ollama') return state;
            return show({ ...state, remembered: { ...state.remembered, Ollama: action.config } }, 'Ollama', action.config);
    }
}
