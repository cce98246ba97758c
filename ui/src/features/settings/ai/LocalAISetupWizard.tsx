// The four-step guide to a local model: check the computer, install the local model server, download
// a model and make it the active provider. It talks to the shell's bridge directly. A failed download
// stays on its step with the reason and stores nothing.
import { AlertTriangle, Check, Copy, Cpu, HardDrive, Loader2, MonitorSmartphone } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { Dialog } from '../../../components/Dialog';
import { errorText, invokeDirect, listen, shell, type Unlisten } from '../../../lib/bridge';
import type { OllamaPullProgress, OllamaStatus, RecommendedModel, SystemSpecs } from '../../../lib/records';
import { BusyButton } from '../BusyButton';
import {
    FALLBACK_MODEL,
    installKind,
    LINUX_INSTALL_COMMAND,
    LOCAL_SERVER_URL,
    LOW_MEMORY_GB,
    MAC_DOWNLOAD_URL,
    memoryGb,
    preselectModel,
    pullPercent,
    WINDOWS_DOWNLOAD_URL,
} from './localModels';

export const RECHECK_AFTER_INSTALL_MS = 5000;
export const NEXT_STEP_DELAY_MS = 1000;

export interface LocalAISetupWizardProps {
    onComplete: () => void;
    onCancel: () => void;
}

export default function LocalAISetupWizard({ onComplete, onCancel }: LocalAISetupWizardProps) {
    const { t } = useTranslation();
    const k = (key: string) => `settings.localAI.${key}`;
    const [step, setStep] = useState(1);
    const [specs, setSpecs] = useState<SystemSpecs | null>(null);
    const [loadingSpecs, setLoadingSpecs] = useState(false);
    const [status, setStatus] = useState<OllamaStatus | null>(null);
    const [checking, setChecking] = useState(false);
    const [pulling, setPulling] = useState(false);
    const [progress, setProgress] = useState<OllamaPullProgress | null>(null);
    const [pullError, setPullError] = useState<string | null>(null);
    const [models, setModels] = useState<RecommendedModel[]>([]);
    const [selected, setSelected] = useState('');
    const [customChosen, setCustomChosen] = useState(false);
    const [customName, setCustomName] = useState('');
    const [installing, setInstalling] = useState(false);
    const [installError, setInstallError] = useState<string | null>(null);
    const [lowMemory, setLowMemory] = useState(false);
    const [copied, setCopied] = useState(false);
    const alive = useRef(true);
    const timers = useRef(new Set<ReturnType<typeof setTimeout>>());

    useEffect(() => {
        alive.current = true;
        const pending = timers.current;
        return () => {
            alive.current = false;
            pending.forEach(clearTimeout);
        };
    }, []);
    const later = (ms: number, fn: () => void) => {
        const id = setTimeout(() => {
            timers.current.delete(id);
            if (alive.current) fn();
        }, ms);
        timers.current.add(id);
    };

    useEffect(() => {
        if (step !== 2) return;
        let cancelled = false;
        void (async () => {
            let found: SystemSpecs | null = null;
            try {
                found = await invokeDirect<SystemSpecs>('get_system_specs');
                if (!cancelled) setSpecs(found);
            } catch (e) {
                console.error('Failed to get system specs:', errorText(e));
            }
            const gb = found ? memoryGb(found.total_memory) : 0;
            if (!cancelled && found && gb < LOW_MEMORY_GB) setLowMemory(true);
            try {
                const list = await invokeDirect<RecommendedModel[]>('get_recommended_models');
                if (!cancelled) {
                    setModels(list);
                    const choice = preselectModel(list, gb);
                    if (choice) setSelected(choice);
                }
            } catch (e) {
                console.error('Failed to fetch models', errorText(e));
                if (!cancelled) setSelected(FALLBACK_MODEL);
            }
            if (!cancelled) setLoadingSpecs(false);
        })();
        return () => {
            cancelled = true;
        };
    }, [step]);

    const checkStatus = async () => {
        setChecking(true);
        try {
            const answer = await invokeDirect<OllamaStatus>('check_ollama_status');
            if (!alive.current) return;
            setStatus(answer);
            if (answer.is_running) later(NEXT_STEP_DELAY_MS, () => setStep(4));
        } catch (e) {
            console.error('Failed to check Ollama status:', errorText(e));
            if (alive.current) setStatus({ is_running: false, version: null });
        } finally {
            if (alive.current) setChecking(false);
        }
    };

    const install = async () => {
        setInstalling(true);
        setInstallError(null);
        try {
            await invokeDirect('install_ollama');
            later(RECHECK_AFTER_INSTALL_MS, () => void checkStatus());
        } catch (e) {
            console.error('Failed to install Ollama:', errorText(e));
            if (alive.current) setInstallError(typeof e === 'string' ? e : t(k('installFailed')));
        } finally {
            if (alive.current) setInstalling(false);
        }
    };

    const copyCommand = async () => {
        try {
            await navigator.clipboard.writeText(LINUX_INSTALL_COMMAND);
            setCopied(true);
            later(2000, () => setCopied(false));
        } catch (e) {
            console.error('Failed to copy:', errorText(e));
        }
    };

    const chosenName = customChosen ? customName : selected;

    // A pull reports far more often than the screen is drawn: the latest report is shown once a frame.
    const nextProgress = useRef<{ report: OllamaPullProgress; frame: number } | null>(null);
    const showProgress = (report: OllamaPullProgress) => {
        if (!alive.current) return;
        if (nextProgress.current) {
            nextProgress.current.report = report;
            return;
        }
        const frame = requestAnimationFrame(() => {
            const next = nextProgress.current;
            nextProgress.current = null;
            if (next && alive.current) setProgress(next.report);
        });
        nextProgress.current = { report, frame };
    };
    const dropProgress = () => {
        if (nextProgress.current) cancelAnimationFrame(nextProgress.current.frame);
        nextProgress.current = null;
    };
    useEffect(() => dropProgress, []);

    const pull = async () => {
        dropProgress();
        setPulling(true);
        setProgress(null);
        setPullError(null);
        let stop: Unlisten | null = null;
        try {
            stop = await listen<OllamaPullProgress>('ollama-pull-progress', (e) => showProgress(e.payload));
            const name = chosenName;
            if (!name) return;
            await invokeDirect('pull_ollama_model', { model: name });
            const config = { type: 'Ollama', base_url: LOCAL_SERVER_URL, model: name };
            await invokeDirect('set_llm_provider', { providerConfig: JSON.stringify(config) });
            onComplete();
        } catch (e) {
            console.error('Failed to pull model:', errorText(e));
            if (alive.current) setPullError(errorText(e));
        } finally {
            stop?.();
            if (alive.current) setPulling(false);
        }
    };

    const selectedModel = models.find((m) => m.name === selected);
    const percent = pullPercent(progress?.total, progress?.completed);
    const kind = installKind(specs?.os_name);

    return (
        <Dialog
            isOpen
            onClose={onCancel}
            title={t(k('title'))}
            hideTitle
            width="lg"
            className="local-ai-wizard"
            closeOnBackdrop={false}
            testId="local-ai-wizard"
        >
            {step === 1 && (
                <div className="wizard-step">
                    <h2>{t(k('title'))}</h2>
                    <p className="settings-description">{t(k('intro'))}</p>
                    <ul className="wizard-points">
                        {(['private', 'free', 'offline'] as const).map((point) => (
                            <li key={point}>
                                <Check size={16} aria-hidden />
                                <span>
                                    <strong>{t(k(`points.${point}.title`))}</strong>
                                    <span className="settings-description">{t(k(`points.${point}.desc`))}</span>
                                </span>
                            </li>
                        ))}
                    </ul>
                    <button
                        type="button"
                        className="btn btn-primary"
                        onClick={() => {
                            setLoadingSpecs(true);
                            setStep(2);
                        }}
                    >
                        {t(k('getStarted'))}
                    </button>
                </div>
            )}
            {step === 2 && (
                <div className="wizard-step">
                    <h2>{t(k('systemCheck'))}</h2>
                    {loadingSpecs ? (
                        <p className="wizard-loading">
                            <Loader2 size={16} className="spin" aria-hidden /> {t(k('analyzing'))}
                        </p>
                    ) : !specs ? (
                        <p className="status-error">{t(k('checkFailed'))}</p>
                    ) : (
                        <>
                            <div className="wizard-tiles">
                                <div className="wizard-tile">
                                    <HardDrive size={16} aria-hidden />
                                    <span>{t(k('ram'))}</span>
                                    <strong>{t(k('gigabytes'), { size: memoryGb(specs.total_memory).toFixed(1) })}</strong>
                                </div>
                                <div className="wizard-tile">
                                    <Cpu size={16} aria-hidden />
                                    <span>{t(k('cpuCores'))}</span>
                                    <strong>{specs.cpu_cores}</strong>
                                </div>
                                {specs.gpu_info && (
                                    <div className="wizard-tile">
                                        <MonitorSmartphone size={16} aria-hidden />
                                        <span>{t(k('gpu'))}</span>
                                        <strong>{specs.gpu_info}</strong>
                                    </div>
                                )}
                            </div>
                            {lowMemory && (
                                <div className="wizard-warning" role="alert">
                                    <AlertTriangle size={16} aria-hidden />
                                    <div>
                                        <strong>{t(k('lowMemoryTitle'))}</strong>
                                        <p>{t(k('lowMemoryText'))}</p>
                                        <p>
                                            {t(k('recommendation'))} {t(k('use'))}
                                            <strong>{t(k('cloudName'))}</strong>
                                            {t(k('useRest'))}
                                        </p>
                                    </div>
                                </div>
                            )}
                            <fieldset className="wizard-models">
                                <legend>{t(k('selectModel'))}</legend>
                                {models.map((m) => (
                                    <label key={m.name} className="wizard-model">
                                        <input
                                            type="radio"
                                            name="local-model"
                                            checked={!customChosen && selected === m.name}
                                            onChange={() => {
                                                setSelected(m.name);
                                                setCustomChosen(false);
                                            }}
                                        />
                                        <span>
                                            <strong>{m.name}</strong>
                                            <span className="settings-description">
                                                {m.description} • {t(k('gigabytes'), { size: m.size_gb })}
                                            </span>
                                        </span>
                                    </label>
                                ))}
                                <label className="wizard-model">
                                    <input
                                        type="radio"
                                        name="local-model"
                                        checked={customChosen}
                                        onChange={() => setCustomChosen(true)}
                                    />
                                    <span>
                                        <strong>{t(k('customModel'))}</strong>
                                        {customChosen ? (
                                            <input
                                                type="text"
                                                autoFocus
                                                aria-label={t(k('customModel'))}
                                                placeholder={t(k('customPlaceholder'))}
                                                value={customName}
                                                onChange={(e) => setCustomName(e.target.value)}
                                            />
                                        ) : (
                                            <span className="settings-description">{t(k('customHint'))}</span>
                                        )}
                                    </span>
                                </label>
                            </fieldset>
                        </>
                    )}
                    {!loadingSpecs && (
                        <button type="button" className="btn btn-primary" onClick={() => setStep(3)}>
                            {t(k('continue'))}
                        </button>
                    )}
                </div>
            )}
            {step === 3 && (
                <div className="wizard-step">
                    <h2>{t(k('installTitle'))}</h2>
                    <p>{t(k('installIntro'))}</p>
                    {kind === 'linux' ? (
                        <>
                            <p>{t(k('runCommand'))}</p>
                            <div className="wizard-command">
                                <code>{LINUX_INSTALL_COMMAND}</code>
                                <button type="button" className="btn btn-small btn-secondary" onClick={() => void copyCommand()}>
                                    {copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />} {t(k('copy'))}
                                </button>
                            </div>
                        </>
                    ) : (
                        <>
                            <p>{t(kind === 'windows' ? k('downloadWindows') : k('downloadMac'))}</p>
                            <BusyButton
                                busy={installing}
                                busyText={t(k('downloadingInstaller'))}
                                onClick={() => void install()}
                            >
                                {t(k('installForMe'))}
                            </BusyButton>
                            <p>
                                {t(k('or'))}{' '}
                                <button
                                    type="button"
                                    className="link-button"
                                    onClick={() =>
                                        void shell
                                            .openUrl(kind === 'windows' ? WINDOWS_DOWNLOAD_URL : MAC_DOWNLOAD_URL)
                                            .catch((e: unknown) => console.error('Failed to open link:', errorText(e)))
                                    }
                                >
                                    {t(k('downloadManually'))}
                                </button>
                            </p>
                        </>
                    )}
                    {installError && <div className="status-error wizard-error">{installError}</div>}
                    <p className="wizard-notice">{t(k('afterInstall'))}</p>
                    <BusyButton busy={checking} busyText={t(k('checkingConnection'))} onClick={() => void checkStatus()}>
                        {t(k('installed'))}
                    </BusyButton>
                    {status && !status.is_running && <p className="status-error">{t(k('notRunning'))}</p>}
                </div>
            )}
            {step === 4 && (
                <div className="wizard-step">
                    <h2>{t(k('downloadTitle'))}</h2>
                    <div className="wizard-tile wizard-chosen">
                        <strong>{chosenName}</strong>
                        <span className="settings-description">
                            {customChosen
                                ? t(k('customModel'))
                                : selectedModel?.description || t(k('selectedModel'))}
                        </span>
                    </div>
                    {pulling ? (
                        <div className="wizard-progress">
                            <div
                                className="wizard-progress-bar"
                                role="progressbar"
                                aria-valuemin={0}
                                aria-valuemax={100}
                                aria-valuenow={Math.round(percent ?? 0)}
                            >
                                <div style={{ transform: `scaleX(${(percent ?? 0) / 100})` }} />
                            </div>
                            <div className="wizard-progress-text">
                                <span>{progress?.status ?? t(k('startingDownload'))}</span>
                                {percent !== null && <span>{Math.round(percent)}%</span>}
                            </div>
                        </div>
                    ) : (
                        <button type="button" className="btn btn-primary" onClick={() => void pull()}>
                            {t(k('downloadModel'))}
                        </button>
                    )}
                    {pullError && (
                        <p className="status-error" role="alert">
                            {pullError}
                        </p>
                    )}
                </div>
            )}
            <div className="wizard-dots" aria-hidden>
                {[1, 2, 3, 4].map((n) => (
                    <span key={n} className={n === step ? 'is-current' : undefined} />
                ))}
            </div>
        </Dialog>
    );
}
