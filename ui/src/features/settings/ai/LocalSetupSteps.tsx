// The local-model set-up's four steps as the author sees them; each draws its case of the wizard's
// state and reports what the author does.
import { AlertTriangle, Check, Copy, Cpu, HardDrive, Loader2, MonitorSmartphone } from 'lucide-react';
import type { Dispatch } from 'react';
import { useTranslation } from 'react-i18next';

import { BusyButton } from '../BusyButton';
import { installKind, LINUX_INSTALL_COMMAND, memoryGb, pullPercent } from './localModels';
import { chosenModel, type WizardAction, type WizardState } from './localSetup';

type StepOf<S extends WizardState['step']> = Extract<WizardState, { step: S }>;

const k = (key: string) => `settings.localAI.${key}`;

export function WelcomeStep({ dispatch }: { dispatch: Dispatch<WizardAction> }) {
    const { t } = useTranslation();
    return (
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
            <button type="button" className="btn btn-primary" onClick={() => dispatch({ type: 'start' })}>
                {t(k('getStarted'))}
            </button>
        </div>
    );
}

export function SystemStep({ state, dispatch }: { state: StepOf<'system'>; dispatch: Dispatch<WizardAction> }) {
    const { t } = useTranslation();
    const { specs, models, choice } = state;
    return (
        <div className="wizard-step">
            <h2>{t(k('systemCheck'))}</h2>
            {state.reading ? (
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
                    {state.lowMemory && (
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
                                    checked={!choice.custom && choice.listed === m.name}
                                    onChange={() => dispatch({ type: 'pick', name: m.name })}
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
                                checked={choice.custom}
                                onChange={() => dispatch({ type: 'pickCustom' })}
                            />
                            <span>
                                <strong>{t(k('customModel'))}</strong>
                                {choice.custom ? (
                                    <input
                                        type="text"
                                        autoFocus
                                        aria-label={t(k('customModel'))}
                                        placeholder={t(k('customPlaceholder'))}
                                        value={choice.customName}
                                        onChange={(e) => dispatch({ type: 'customName', name: e.target.value })}
                                    />
                                ) : (
                                    <span className="settings-description">{t(k('customHint'))}</span>
                                )}
                            </span>
                        </label>
                    </fieldset>
                </>
            )}
            {!state.reading && (
                <button type="button" className="btn btn-primary" onClick={() => dispatch({ type: 'toInstall' })}>
                    {t(k('continue'))}
                </button>
            )}
        </div>
    );
}

export interface InstallStepProps {
    state: StepOf<'install'>;
    onCopy: () => void;
    onInstall: () => void;
    onDownloadPage: () => void;
    onCheck: () => void;
}

export function InstallStep({ state, onCopy, onInstall, onDownloadPage, onCheck }: InstallStepProps) {
    const { t } = useTranslation();
    const kind = installKind(state.findings.specs?.os_name);
    return (
        <div className="wizard-step">
            <h2>{t(k('installTitle'))}</h2>
            <p>{t(k('installIntro'))}</p>
            {kind === 'linux' ? (
                <>
                    <p>{t(k('runCommand'))}</p>
                    <div className="wizard-command">
                        <code>{LINUX_INSTALL_COMMAND}</code>
                        <button type="button" className="btn btn-small btn-secondary" onClick={onCopy}>
                            {state.copied ? <Check size={14} aria-hidden /> : <Copy size={14} aria-hidden />} {t(k('copy'))}
                        </button>
                    </div>
                </>
            ) : (
                <>
                    <p>{t(kind === 'windows' ? k('downloadWindows') : k('downloadMac'))}</p>
                    <BusyButton busy={state.installing} busyText={t(k('downloadingInstaller'))} onClick={onInstall}>
                        {t(k('installForMe'))}
                    </BusyButton>
                    <p>
                        {t(k('or'))}{' '}
                        <button type="button" className="link-button" onClick={onDownloadPage}>
                            {t(k('downloadManually'))}
                        </button>
                    </p>
                </>
            )}
            {state.installError && <div className="status-error wizard-error">{state.installError}</div>}
            <p className="wizard-notice">{t(k('afterInstall'))}</p>
            <BusyButton busy={state.checking} busyText={t(k('checkingConnection'))} onClick={onCheck}>
                {t(k('installed'))}
            </BusyButton>
            {state.status && !state.status.is_running && <p className="status-error">{t(k('notRunning'))}</p>}
        </div>
    );
}

export function DownloadStep({ state, onPull }: { state: StepOf<'download'>; onPull: () => void }) {
    const { t } = useTranslation();
    const { choice, progress } = state;
    const selectedModel = state.findings.models.find((m) => m.name === choice.listed);
    const percent = pullPercent(progress?.total, progress?.completed);
    return (
        <div className="wizard-step">
            <h2>{t(k('downloadTitle'))}</h2>
            <div className="wizard-tile wizard-chosen">
                <strong>{chosenModel(choice)}</strong>
                <span className="settings-description">
                    {choice.custom ? t(k('customModel')) : selectedModel?.description || t(k('selectedModel'))}
                </span>
            </div>
            {state.pulling ? (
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
                <button type="button" className="btn btn-primary" onClick={onPull}>
                    {t(k('downloadModel'))}
                </button>
            )}
            {state.pullError && (
                <p className="status-error" role="alert">
                    {state.pullError}
                </p>
            )}
        </div>
    );
}
