// One provider's card: its header, which chooses it, and, while chosen, its fields, the outcome of
// the last save and the save button.
import { Check, CheckCircle2, Circle, Loader2, XCircle } from 'lucide-react';
import { useTranslation } from 'react-i18next';

import { ModelPicker } from './ModelPicker';
import type { ProviderSettingsState } from './providerForm';
import type { ProviderForm, ProviderOption } from './providerOptions';

export interface ProviderCardProps {
    card: ProviderOption;
    /** The settings' state while this card is the chosen one, else null. */
    chosen: ProviderSettingsState | null;
    onChoose: () => void;
    onEdit: (field: keyof ProviderForm, value: string) => void;
    onSave: () => void;
    onLocalSetup: () => void;
}

export function ProviderCard({ card, chosen, onChoose, onEdit, onSave, onLocalSetup }: ProviderCardProps) {
    const { t } = useTranslation();
    const prefix = `settings_view.ai.providers.${card.key}`;
    return (
        <div className={`provider-card ${chosen ? 'is-selected' : ''}`}>
            <button
                type="button"
                id={`ai-provider--${card.type.toLowerCase()}`}
                className="provider-card-header"
                aria-pressed={chosen !== null}
                onClick={onChoose}
            >
                {chosen ? (
                    <CheckCircle2 size={18} className="provider-radio is-on" aria-hidden />
                ) : (
                    <Circle size={18} className="provider-radio" aria-hidden />
                )}
                <span className="provider-card-text">
                    <span className="provider-card-label">
                        {t(`${prefix}.label`)}
                        {card.type === 'Cloud' && <span className="badge">{t('settings_view.ai.recommended')}</span>}
                    </span>
                    <span className="provider-card-description">{t(`${prefix}.description`)}</span>
                </span>
            </button>
            {chosen && (
                <div className="provider-card-body">
                    <ProviderFields card={card} form={chosen.form} onEdit={onEdit} onLocalSetup={onLocalSetup} />
                    <div className="provider-card-footer">
                        <SaveOutcome state={chosen} />
                        <SaveButton state={chosen} onSave={onSave} />
                    </div>
                </div>
            )}
        </div>
    );
}

interface ProviderFieldsProps {
    card: ProviderOption;
    form: ProviderForm;
    onEdit: (field: keyof ProviderForm, value: string) => void;
    onLocalSetup: () => void;
}

function ProviderFields({ card, form, onEdit, onLocalSetup }: ProviderFieldsProps) {
    const { t } = useTranslation();
    return (
        <>
            <label className="field">
                <span className="field-label">{t('settings_view.ai.modelName')}</span>
                {card.type === 'Cloud' ? (
                    <input type="text" readOnly value={t('settings_view.ai.managedByCloud')} />
                ) : (
                    <ModelPicker
                        provider={card.type}
                        value={form.model}
                        onChange={(model) => onEdit('model', model)}
                        placeholder={t(`settings_view.ai.providers.${card.key}.placeholder`)}
                        baseUrl={form.base_url}
                        apiKey={form.api_key}
                        label={t('settings_view.ai.modelName')}
                    />
                )}
            </label>
            {card.requiresBaseUrl && (
                <label className="field">
                    <span className="field-label">
                        {t(card.type === 'Ollama' ? 'settings_view.ai.ollamaBaseUrl' : 'settings_view.ai.baseUrl')}
                    </span>
                    <input
                        type="text"
                        value={form.base_url ?? ''}
                        placeholder={card.baseUrlPlaceholder}
                        onChange={(e) => onEdit('base_url', e.target.value)}
                    />
                </label>
            )}
            {card.type === 'Ollama' && (
                <button type="button" className="link-button" onClick={onLocalSetup}>
                    {t('settings_view.ai.ollamaSetupHelp')}
                </button>
            )}
            {card.requiresApiKey && (
                <label className="field">
                    <span className="field-label">{t('settings_view.ai.apiKey')}</span>
                    <input
                        type="password"
                        autoComplete="off"
                        value={form.api_key ?? ''}
                        placeholder={t('settings_view.ai.apiKeyPlaceholder')}
                        onChange={(e) => onEdit('api_key', e.target.value)}
                    />
                </label>
            )}
        </>
    );
}

function SaveOutcome({ state }: { state: ProviderSettingsState }) {
    const { validation, error } = state;
    return (
        <div className="provider-card-status" role="status">
            {validation ? (
                <span className={validation.success ? 'status-ok' : 'status-error'}>
                    {validation.success ? <Check size={14} aria-hidden /> : <XCircle size={14} aria-hidden />}{' '}
                    {validation.message}
                </span>
            ) : (
                error && <span className="status-error">{error}</span>
            )}
        </div>
    );
}

function SaveButton({ state, onSave }: { state: ProviderSettingsState; onSave: () => void }) {
    const { t } = useTranslation();
    return (
        <button type="button" className="btn btn-primary" disabled={state.saving} onClick={onSave}>
            {state.validating ? (
                <>
                    <Loader2 size={14} className="spin" aria-hidden /> {t('settings_view.ai.validation.verifying')}
                </>
            ) : state.saving ? (
                <>
                    <Loader2 size={14} className="spin" aria-hidden /> {t('common.saving')}
                </>
            ) : (
                <>
                    {state.saved && <Check size={14} aria-label="✓" />}
                    {t('settings_view.ai.saveConfig')}
                </>
            )}
        </button>
    );
}
