// The four-step guide to a local model: check the computer, install the local model server, download
// a model and make it the active provider. The steps and their order are the state machine of
// localSetup.ts; this container runs the commands and timers and feeds their outcomes in. A failed
// download stays on its step with the reason and stores nothing.
import { useCallback, useEffect, useReducer, useRef } from 'react';
import { useTranslation } from 'react-i18next';

import { Dialog } from '../../../components/Dialog';
import { errorText, listen, shell, type Unlisten } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import type { OllamaPullProgress, SystemSpecs } from '../../../lib/records';
import { installKind, LINUX_INSTALL_COMMAND, LOCAL_SERVER_URL, MAC_DOWNLOAD_URL, WINDOWS_DOWNLOAD_URL } from './localModels';
import { chosenModel, initialWizard, stepNumber, wizardReducer } from './localSetup';
import { DownloadStep, InstallStep, SystemStep, WelcomeStep } from './LocalSetupSteps';

export const RECHECK_AFTER_INSTALL_MS = 5000;
export const NEXT_STEP_DELAY_MS = 1000;
const COPIED_SHOWN_MS = 2000;

export interface LocalAISetupWizardProps {
    onComplete: () => void;
    onCancel: () => void;
}

/** Timers that never fire once the wizard is gone. */
function useLater(): (ms: number, fn: () => void) => void {
    const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
    useEffect(() => {
        const pending = timers.current;
        return () => pending.forEach(clearTimeout);
    }, []);
    return useCallback((ms, fn) => {
        const id = setTimeout(() => {
            timers.current.delete(id);
            fn();
        }, ms);
        timers.current.add(id);
    }, []);
}

/** A pull reports far more often than the screen is drawn: the latest report is passed on once a frame. */
function useOncePerFrame(show: (report: OllamaPullProgress) => void) {
    const next = useRef<{ report: OllamaPullProgress; frame: number } | null>(null);
    const drop = useCallback(() => {
        if (next.current) cancelAnimationFrame(next.current.frame);
        next.current = null;
    }, []);
    useEffect(() => drop, [drop]);
    const offer = useCallback(
        (report: OllamaPullProgress) => {
            if (next.current) {
                next.current.report = report;
                return;
            }
            const frame = requestAnimationFrame(() => {
                const latest = next.current;
                next.current = null;
                if (latest) show(latest.report);
            });
            next.current = { report, frame };
        },
        [show],
    );
    return { offer, drop };
}

async function readSystem(): Promise<{ specs: SystemSpecs | null; models: Awaited<ReturnType<typeof api.getRecommendedModels>> | null }> {
    let specs: SystemSpecs | null = null;
    try {
        specs = await api.getSystemSpecs();
    } catch (e) {
        console.error('Failed to get system specs:', errorText(e));
    }
    try {
        return { specs, models: await api.getRecommendedModels() };
    } catch (e) {
        console.error('Failed to fetch models', errorText(e));
        return { specs, models: null };
    }
}

export default function LocalAISetupWizard({ onComplete, onCancel }: LocalAISetupWizardProps) {
    const { t } = useTranslation();
    const [state, rawDispatch] = useReducer(wizardReducer, initialWizard);
    // Answers that come after the wizard closed change nothing.
    const alive = useRef(true);
    useEffect(() => {
        alive.current = true;
        return () => {
            alive.current = false;
        };
    }, []);
    const dispatch = useCallback((action: Parameters<typeof wizardReducer>[1]) => {
        if (alive.current) rawDispatch(action);
    }, []);
    const later = useLater();
    const progress = useOncePerFrame(useCallback((report) => dispatch({ type: 'progress', report }), [dispatch]));

    const reading = state.step === 'system' && state.reading;
    useEffect(() => {
        if (!reading) return;
        void readSystem().then(({ specs, models }) => dispatch({ type: 'systemRead', specs, models }));
    }, [reading, dispatch]);

    const checkStatus = async () => {
        dispatch({ type: 'checkStarted' });
        try {
            const status = await api.checkOllamaStatus();
            dispatch({ type: 'checked', status });
            if (status.is_running) later(NEXT_STEP_DELAY_MS, () => dispatch({ type: 'toDownload' }));
        } catch (e) {
            console.error('Failed to check Ollama status:', errorText(e));
            dispatch({ type: 'checked', status: { is_running: false, version: null } });
        }
    };

    const install = async () => {
        dispatch({ type: 'installStarted' });
        try {
            await api.installOllama();
            dispatch({ type: 'installEnded' });
            later(RECHECK_AFTER_INSTALL_MS, () => void checkStatus());
        } catch (e) {
            console.error('Failed to install Ollama:', errorText(e));
            dispatch({ type: 'installFailed', error: typeof e === 'string' ? e : t('settings.localAI.installFailed') });
        }
    };

    const copyCommand = async () => {
        try {
            await navigator.clipboard.writeText(LINUX_INSTALL_COMMAND);
            dispatch({ type: 'copied', shown: true });
            later(COPIED_SHOWN_MS, () => dispatch({ type: 'copied', shown: false }));
        } catch (e) {
            console.error('Failed to copy:', errorText(e));
        }
    };

    const openDownloadPage = () => {
        const kind = installKind(state.step === 'install' ? state.findings.specs?.os_name : undefined);
        shell
            .openUrl(kind === 'windows' ? WINDOWS_DOWNLOAD_URL : MAC_DOWNLOAD_URL)
            .catch((e: unknown) => console.error('Failed to open link:', errorText(e)));
    };

    const pull = async (name: string) => {
        progress.drop();
        dispatch({ type: 'pullStarted' });
        let stop: Unlisten | null = null;
        let failure: string | null = null;
        try {
            stop = await listen<OllamaPullProgress>('ollama-pull-progress', (e) => progress.offer(e.payload));
            if (name) {
                await api.pullOllamaModel(name);
                await api.setLLMProvider({ type: 'Ollama', base_url: LOCAL_SERVER_URL, model: name });
                onComplete();
            }
        } catch (e) {
            console.error('Failed to pull model:', errorText(e));
            failure = errorText(e);
        } finally {
            stop?.();
        }
        dispatch(failure === null ? { type: 'pullEnded' } : { type: 'pullFailed', error: failure });
    };

    return (
        <Dialog
            isOpen
            onClose={onCancel}
            title={t('settings.localAI.title')}
            hideTitle
            width="lg"
            className="local-ai-wizard"
            closeOnBackdrop={false}
            testId="local-ai-wizard"
        >
            {state.step === 'welcome' && <WelcomeStep dispatch={dispatch} />}
            {state.step === 'system' && <SystemStep state={state} dispatch={dispatch} />}
            {state.step === 'install' && (
                <InstallStep
                    state={state}
                    onCopy={() => void copyCommand()}
                    onInstall={() => void install()}
                    onDownloadPage={openDownloadPage}
                    onCheck={() => void checkStatus()}
                />
            )}
            {state.step === 'download' && <DownloadStep state={state} onPull={() => void pull(chosenModel(state.choice))} />}
            <div className="wizard-dots" aria-hidden>
                {[1, 2, 3, 4].map((n) => (
                    <span key={n} className={n === stepNumber(state) ? 'is-current' : undefined} />
                ))}
            </div>
        </Dialog>
    );
}
