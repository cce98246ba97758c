import { describe, expect, it } from 'vitest';

import type { RecommendedModel, SystemSpecs } from '../../../lib/records';
import { FALLBACK_MODEL } from './localModels';
import { chosenModel, initialWizard, stepNumber, wizardReducer, type WizardAction, type WizardState } from './localSetup';

const GB = 1024 ** 3;
const specs = (gb: number): SystemSpecs => ({ total_memory: gb * GB, cpu_cores: 8, os_name: 'Linux' }) as SystemSpecs;
const model = (name: string, min: number, size: number): RecommendedModel =>
    ({ name, min_ram_gb: min, size_gb: size, description: name }) as RecommendedModel;
const MODELS = [model('big', 16, 9), model('small', 4, 2)];

const run = (...actions: WizardAction[]): WizardState => actions.reduce(wizardReducer, initialWizard);
const RUNNING = { is_running: true, version: '0.5' };

describe('the local set-up', () => {
    it.each([
        ['16 GB: the first model that fits', specs(16), MODELS, 'big', false],
        ['6 GB: a fitting model, and a warning', specs(6), MODELS, 'small', true],
        ['2 GB: nothing fits, the smallest download', specs(2), MODELS, 'small', true],
        ['no list: the fallback model', specs(16), null, FALLBACK_MODEL, false],
        ['an unreadable computer: no warning', null, MODELS, 'small', false],
    ])('reads the computer: %s', (_name, found, models, chosen, lowMemory) => {
        const state = run({ type: 'start' }, { type: 'systemRead', specs: found, models });
        expect(state).toMatchObject({ step: 'system', reading: false, lowMemory, choice: { listed: chosen } });
    });

    it('goes on only when it may: not while reading, not before the server is found running', () => {
        const reading = run({ type: 'start' }, { type: 'toInstall' });
        expect(reading.step).toBe('system');
        const installing = run({ type: 'start' }, { type: 'systemRead', specs: specs(16), models: MODELS }, { type: 'toInstall' });
        expect(installing.step).toBe('install');
        const stopped = wizardReducer(installing, { type: 'checked', status: { is_running: false, version: null } });
        expect(wizardReducer(stopped, { type: 'toDownload' }).step).toBe('install');
        const running = wizardReducer(installing, { type: 'checked', status: RUNNING });
        expect(stepNumber(wizardReducer(running, { type: 'toDownload' }))).toBe(4);
    });

    it('carries a typed model name to the download and keeps a failed pull on its step', () => {
        const download = run(
            { type: 'start' },
            { type: 'systemRead', specs: specs(16), models: MODELS },
            { type: 'pickCustom' },
            { type: 'customName', name: 'mistral:7b' },
            { type: 'toInstall' },
            { type: 'checked', status: RUNNING },
            { type: 'toDownload' },
            { type: 'pullStarted' },
            { type: 'progress', report: { status: 'pulling', total: 10, completed: 5 } as never },
            { type: 'pullFailed', error: 'disk full' },
        );
        expect(download).toMatchObject({ step: 'download', pulling: false, pullError: 'disk full' });
        if (download.step === 'download') expect(chosenModel(download.choice)).toBe('mistral:7b');
        // A report that arrives after the pull ended is not shown as progress of a new one.
        const late = wizardReducer(wizardReducer(download, { type: 'pullStarted' }), { type: 'pullEnded' });
        expect(wizardReducer(late, { type: 'progress', report: { status: 'late' } as never })).toMatchObject({ progress: null });
    });

    it('shows an install failure until the next try', () => {
        const install = run({ type: 'start' }, { type: 'systemRead', specs: specs(16), models: MODELS }, { type: 'toInstall' });
        const failed = wizardReducer(wizardReducer(install, { type: 'installStarted' }), { type: 'installFailed', error: 'refused' });
        expect(failed).toMatchObject({ installing: false, installError: 'refused' });
        expect(wizardReducer(failed, { type: 'installStarted' })).toMatchObject({ installing: true, installError: null });
    });
});
