// The "ai" settings: which provider the assistant uses, its fields, a save that stores the
// configuration and then tests it, and the rebuild of the open book's index. The key goes to the
// backend only, which keeps it in the desktop's secret store; nothing here is stored by the page.
import { Check, CheckCircle2, Circle, Loader2, RefreshCw, XCircle } from 'lucide-react';
import { lazy, Suspense, useEffect, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';
import { toast } from 'sonner';

import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import type { Book, ProviderConfig, ProviderType } from '../../../lib/records';
import { BusyButton } from '../BusyButton';
import { ModelPicker } from './ModelPicker';
import {
    buildProviderConfig,
    formFor,
    PROVIDER_OPTIONS,
    providerFormError,
    providerOption,
    type ProviderForm,
} from './providerOptions';

const LocalAISetupWizard = lazy(() => import('./LocalAISetupWizard'));

export const SAVED_MARK_MS = 3000;

type Validation = { success: boolean; message: string };

export function AIProviderSettings({ activeBook }: { activeBook: Book | null }) {
    const { t } = useTranslation();
    const [selected, setSelected] = useState<ProviderType>('Cloud');
    const [form, setForm] = useState<ProviderForm>(() => formFor('Cloud', undefined));
    const remembered = useRef(new Map<ProviderType, ProviderConfig>());
    const [saving, setSaving] = useState(false);
    const [saved, setSaved] = useState(false);
    const [error, setError] = useState<string | null>(null);
    const [validating, setValidating] = useState(false);
    const [validation, setValidation] = useState<Validation | null>(null);
    const [wizardOpen, setWizardOpen] = useState(false);
    const [rebuilding, setRebuilding] = useState(false);
    const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const mounted = useRef(true);

    useEffect(() => {
        mounted.current = true;
        let cancelled = false;
        void (async () => {
            try {
                const active = await api.getLLMProvider();
                if (!cancelled && active) {
                    setSelected(active.type);
                    setForm(formFor(active.type, active));
                }
                const all = await api.getAllLLMProviders();
                if (!cancelled && Array.isArray(all)) for (const config of all) remembered.current.set(config.type, config);
            } catch (e) {
                console.error('Failed to load LLM config:', errorText(e));
            }
        })();
        return () => {
            cancelled = true;
            mounted.current = false;
            if (savedTimer.current) clearTimeout(savedTimer.current);
        };
    }, []);

    const choose = (type: ProviderType) => {
        setSelected(type);
        setForm(formFor(type, remembered.current.get(type)));
        setError(null);
        setValidation(null);
    };

    const save = async () => {
        setSaving(true);
        setError(null);
        setSaved(false);
        setValidation(null);
        const type = selected;
        const config = buildProviderConfig(type, form);
        try {
            const invalid = providerFormError(type, form);
            if (invalid) throw new Error(t(invalid));
            try {
                await api.setLLMProvider(config);
            } catch (e) {
                // The backend's refusal says why (a key the secret store cannot take, a bad configuration).
                throw new Error(typeof e === 'string' ? `${t('settings_view.ai.errors.saveFailed')}: ${e}` : errorText(e), {
                    cause: e,
                });
            }
        } catch (e) {
            if (mounted.current) {
                setError(errorText(e));
                setSaving(false);
            }
            return;
        }
        remembered.current.set(type, config);
        if (!mounted.current) return;
        setSaved(true);
        if (savedTimer.current) clearTimeout(savedTimer.current);
        savedTimer.current = setTimeout(() => setSaved(false), SAVED_MARK_MS);
        setValidating(true);
        try {
            await api.validateLLMConnection(config);
            if (mounted.current) setValidation({ success: true, message: t('settings_view.ai.validation.verified') });
        } catch (e) {
            console.error('Validation failed:', errorText(e));
            if (mounted.current)
                setValidation({ success: false, message: `${t('settings_view.ai.validation.failed')}: ${errorText(e)}` });
        }
        if (!mounted.current) return;
        setValidating(false);
        setSaving(false);
    };

    const rebuild = async () => {
        if (!activeBook) return;
        setRebuilding(true);
        try {
            const count = await api.reindexProjectVectors(activeBook.id);
            toast.success(
                t('settings.ai.dataManagement.rebuildSuccess', {
                    count,
                    defaultValue: 'AI context rebuilt! Indexed {{count}} chapters.',
                }),
            );
        } catch (e) {
            console.error('Failed to reindex vectors:', errorText(e));
            toast.error(t('settings.ai.dataManagement.rebuildError', 'Failed to rebuild AI context.'), {
                description: errorText(e),
            });
        } finally {
            if (mounted.current) setRebuilding(false);
        }
    };

    const wizardDone = async () => {
        setWizardOpen(false);
        try {
            const active = await api.getLLMProvider();
            if (active?.type === 'Ollama' && mounted.current) {
                remembered.current.set('Ollama', active);
                setSelected('Ollama');
                setForm(formFor('Ollama', active));
                setError(null);
                setValidation(null);
            }
        } catch (e) {
            console.error('Failed to load LLM config:', errorText(e));
        }
    };

    const option = providerOption(selected);
    const field = (key: 'base_url' | 'api_key') => (value: string) => setForm((f) => ({ ...f, [key]: value }));

    return (
        <section className="settings-pane ai-settings">
            <h3>{t('settings_view.ai.title')}</h3>
            <p className="settings-description">{t('settings_view.ai.description')}</p>
            <div className="field-label">{t('settings_view.ai.provider')}</div>
            <div className="provider-cards">
                {PROVIDER_OPTIONS.map((card) => {
                    const isSelected = card.type === selected;
                    const prefix = `settings_view.ai.providers.${card.key}`;
                    return (
                        <div key={card.type} className={`provider-card ${isSelected ? 'is-selected' : ''}`}>
                            <button
                                type="button"
                                id={`ai-provider--${card.type.toLowerCase()}`}
                                className="provider-card-header"
                                aria-pressed={isSelected}
                                onClick={() => choose(card.type)}
                            >
                                {isSelected ? (
                                    <CheckCircle2 size={18} className="provider-radio is-on" aria-hidden />
                                ) : (
                                    <Circle size={18} className="provider-radio" aria-hidden />
                                )}
                                <span className="provider-card-text">
                                    <span className="provider-card-label">
                                        {t(`${prefix}.label`)}
                                        {card.type === 'Cloud' && (
                                            <span className="badge">{t('settings_view.ai.recommended')}</span>
                                        )}
                                    </span>
                                    <span className="provider-card-description">{t(`${prefix}.description`)}</span>
                                </span>
                            </button>
                            {isSelected && (
                                <div className="provider-card-body">
                                    <label className="field">
                                        <span className="field-label">{t('settings_view.ai.modelName')}</span>
                                        {card.type === 'Cloud' ? (
                                            <input type="text" readOnly value={t('settings_view.ai.managedByCloud')} />
                                        ) : (
                                            <ModelPicker
                                                provider={card.type}
                                                value={form.model}
                                                onChange={(model) => setForm((f) => ({ ...f, model }))}
                                                placeholder={t(`${prefix}.placeholder`)}
                                                baseUrl={form.base_url}
                                                apiKey={form.api_key}
                                                label={t('settings_view.ai.modelName')}
                                            />
                                        )}
                                    </label>
                                    {option.requiresBaseUrl && (
                                        <label className="field">
                                            <span className="field-label">
                                                {t(
                                                    card.type === 'Ollama'
                                                        ? 'settings_view.ai.ollamaBaseUrl'
                                                        : 'settings_view.ai.baseUrl',
                                                )}
                                            </span>
                                            <input
                                                type="text"
                                                value={form.base_url ?? ''}
                                                placeholder={option.baseUrlPlaceholder}
                                                onChange={(e) => field('base_url')(e.target.value)}
                                            />
                                        </label>
                                    )}
                                    {card.type === 'Ollama' && (
                                        <button type="button" className="link-button" onClick={() => setWizardOpen(true)}>
                                            {t('settings_view.ai.ollamaSetupHelp')}
                                        </button>
                                    )}
                                    {option.requiresApiKey && (
                                        <label className="field">
                                            <span className="field-label">{t('settings_view.ai.apiKey')}</span>
                                            <input
                                                type="password"
                                                autoComplete="off"
                                                value={form.api_key ?? ''}
                                                placeholder={t('settings_view.ai.apiKeyPlaceholder')}
                                                onChange={(e) => field('api_key')(e.target.value)}
                                            />
                                        </label>
                                    )}
                                    <div className="provider-card-footer">
                                        <div className="provider-card-status" role="status">
                                            {validation ? (
                                                <span className={validation.success ? 'status-ok' : 'status-error'}>
                                                    {validation.success ? (
                                                        <Check size={14} aria-hidden />
                                                    ) : (
                                                        <XCircle size={14} aria-hidden />
                                                    )}{' '}
                                                    {validation.message}
                                                </span>
                                            ) : (
                                                error && <span className="status-error">{error}</span>
                                            )}
                                        </div>
                                        <button
                                            type="button"
                                            className="btn btn-primary"
                                            disabled={saving}
                                            onClick={() => void save()}
                                        >
                                            {validating ? (
                                                <>
                                                    <Loader2 size={14} className="spin" aria-hidden />{' '}
                                                    {t('settings_view.ai.validation.verifying')}
                                                </>
                                            ) : saving ? (
                                                <>
                                                    <Loader2 size={14} className="spin" aria-hidden /> {t('common.saving')}
                                                </>
                                            ) : (
                                                <>
                                                    {saved && <Check size={14} aria-label="✓" />}
                                                    {t('settings_view.ai.saveConfig')}
                                                </>
                                            )}
                                        </button>
                                    </div>
                                </div>
                            )}
                        </div>
                    );
                })}
            </div>
            {activeBook && (
                <div className="settings-block">
                    <h4>{t('settings.ai.dataManagement.title', 'Data Management')}</h4>
                    <div className="settings-row">
                        <div>
                            <div className="settings-row-title">
                                {t('settings.ai.dataManagement.rebuildTitle', 'Rebuild AI Context')}
                            </div>
                            <div className="settings-description">
                                {t(
                                    'settings.ai.dataManagement.rebuildDesc',
                                    "Clears and rebuilds the AI's knowledge of the current project.",
                                )}
                            </div>
                        </div>
                        <BusyButton
                            busy={rebuilding}
                            busyText={t('settings.ai.dataManagement.rebuilding', 'Rebuilding...')}
                            icon={RefreshCw}
                            className="btn btn-secondary"
                            onClick={() => void rebuild()}
                        >
                            {t('settings.ai.dataManagement.rebuild', 'Rebuild')}
                        </BusyButton>
                    </div>
                </div>
            )}
            {wizardOpen && (
                <Suspense fallback={null}>
                    <LocalAISetupWizard onComplete={() => void wizardDone()} onCancel={() => setWizardOpen(false)} />
                </Suspense>
            )}
        </section>
    );
}
