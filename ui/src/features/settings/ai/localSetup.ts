// The local-model set-up as a state machine, apart from React and the backend:
//
//   welcome ──start──▶ system ──toInstall──▶ install ──checked(running)──▶ download ──(pull ends)──▶ done
//                       │ reading until systemRead                         │ a failed pull stays here
//
// Each step is a case of `WizardState` carrying only what that step shows; the model chosen on the
// system step travels on. The container runs the commands and timers and feeds their outcomes in.
import type { OllamaPullProgress, OllamaStatus, RecommendedModel, SystemSpecs } from '../../../lib/records';
import { FALLBACK_MODEL, LOW_MEMORY_GB, memoryGb, preselectModel } from './localModels';

/** The model to download: one of the recommended list, or a name the author typed. */
export interface ModelChoice {
    listed: string;
    custom: boolean;
    customName: string;
}

export interface SystemFindings {
    /** Null when the computer could not be read. */
    specs: SystemSpecs | null;
    models: RecommendedModel[];
    lowMemory: boolean;
}

export type WizardState =
    | { step: 'welcome' }
    | ({ step: 'system'; reading: boolean; choice: ModelChoice } & SystemFindings)
    | {
          step: 'install';
          findings: SystemFindings;
          choice: ModelChoice;
          installing: boolean;
          installError: string | null;
          checking: boolean;
          /** The last answer of the local server's check, if any. */
          status: OllamaStatus | null;
          copied: boolean;
      }
    | {
          step: 'download';
          findings: SystemFindings;
          choice: ModelChoice;
          pulling: boolean;
          progress: OllamaPullProgress | null;
          pullError: string | null;
      };

export type WizardAction =
    | { type: 'start' }
    /** `models` is null when the list could not be read: the fallback model is chosen then. */
    | { type: 'systemRead'; specs: SystemSpecs | null; models: RecommendedModel[] | null }
    | { type: 'pick'; name: string }
    | { type: 'pickCustom' }
    | { type: 'customName'; name: string }
    | { type: 'toInstall' }
    | { type: 'installStarted' }
    | { type: 'installFailed'; error: string }
    | { type: 'installEnded' }
    | { type: 'checkStarted' }
    | { type: 'checked'; status: OllamaStatus }
    | { type: 'copied'; shown: boolean }
    | { type: 'toDownload' }
    | { type: 'pullStarted' }
    | { type: 'progress'; report: OllamaPullProgress }
    | { type: 'pullFailed'; error: string }
    | { type: 'pullEnded' };

export const initialWizard: WizardState = { step: 'welcome' };

const NO_CHOICE: ModelChoice = { listed: '', custom: false, customName: '' };

/** The name the download will use. */
export function chosenModel(choice: ModelChoice): string {
    return choice.custom ? choice.customName : choice.listed;
}

/** The step's number, for the dots under the wizard. */
export function stepNumber(state: WizardState): number {
    return { welcome: 1, system: 2, install: 3, download: 4 }[state.step];
}

export function wizardReducer(state: WizardState, action: WizardAction): WizardState {
    switch (state.step) {
        case 'welcome':
            return action.type === 'start'
                ? { step: 'system', reading: true, specs: null, models: [], lowMemory: false, choice: NO_CHOICE }
                : state;
        case 'system':
            return systemStep(state, action);
        case 'install':
            return installStep(state, action);
        case 'download':
            return downloadStep(state, action);
    }
}

function choose(choice: ModelChoice, action: WizardAction): ModelChoice | null {
    if (action.type === 'pick') return { ...choice, listed: action.name, custom: false };
    if (action.type === 'pickCustom') return { ...choice, custom: true };
    if (action.type === 'customName') return { ...choice, customName: action.name };
    return null;
}

function systemStep(state: Extract<WizardState, { step: 'system' }>, action: WizardAction): WizardState {
    if (action.type === 'systemRead') {
        const gb = action.specs ? memoryGb(action.specs.total_memory) : 0;
        const listed = action.models === null ? FALLBACK_MODEL : (preselectModel(action.models, gb) ?? state.choice.listed);
        return {
            ...state,
            reading: false,
            specs: action.specs,
            models: action.models ?? [],
            lowMemory: action.specs !== null && gb < LOW_MEMORY_GB,
            choice: { ...state.choice, listed },
        };
    }
    const choice = choose(state.choice, action);
    if (choice) return { ...state, choice };
    if (action.type === 'toInstall' && !state.reading) {
        const { specs, models, lowMemory } = state;
        return {
            step: 'install',
            findings: { specs, models, lowMemory },
            choice: state.choice,
            installing: false,
            installError: null,
            checking: false,
            status: null,
            copied: false,
        };
    }
    return state;
}

function installStep(state: Extract<WizardState, { step: 'install' }>, action: WizardAction): WizardState {
    switch (action.type) {
        case 'installStarted':
            return { ...state, installing: true, installError: null };
        case 'installFailed':
            return { ...state, installing: false, installError: action.error };
        case 'installEnded':
            return { ...state, installing: false };
        case 'checkStarted':
            return { ...state, checking: true };
        case 'checked':
            return { ...state, checking: false, status: action.status };
        case 'copied':
            return { ...state, copied: action.shown };
        case 'toDownload':
            // Only a server found running leads on.
            return state.status?.is_running
                ? { step: 'download', findings: state.findings, choice: state.choice, pulling: false, progress: null, pullError: null }
                : state;
        default:
            return state;
    }
}

function downloadStep(state: Extract<WizardState, { step: 'download' }>, action: WizardAction): WizardState {
    switch (action.type) {
        case 'pullStarted':
            return { ...state, pulling: true, progress: null, pullError: null };
        case 'progress':
            return state.pulling ? { ...state, progress: action.report } : state;
        case 'pullFailed':
            return { ...state, pulling: false, pullError: action.error };
        case 'pullEnded':
            return { ...state, pulling: false };
        default:
            return state;
    }
}
