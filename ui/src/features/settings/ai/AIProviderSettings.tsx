// The "ai" settings: which provider the assistant uses, its fields, a save that stores the
// configuration and then tests it, and the rebuild of the open book's index. The key goes to the
// backend only, which keeps it in the desktop's secret store; nothing here is stored by the page.
// The form's states are the machine of providerForm.ts; this container runs the commands.
import { lazy, Suspense, useEffect, useReducer, useRef, useState } from 'react';
import { useTranslation } from 'react-i18next';

import { errorText } from '../../../lib/bridge';
import { api } from '../../../lib/commandClient';
import type { Book } from '../../../lib/records';
import { ProviderCard } from './ProviderCard';
import { initialProviderSettings, providerSettingsReducer } from './providerForm';
import { buildProviderConfig, PROVIDER_OPTIONS, providerFormError } from './providerOptions';
import { RebuildIndexBlock } from './RebuildIndexBlock';

const LocalAISetupWizard = lazy(() => import('./LocalAISetupWizard'));

export const SAVED_MARK_MS = 3000;

export function AIProviderSettings({ activeBook }: { activeBook: Book | null }) {
    const { t } = useTranslation();
    const [state, dispatch] = useReducer(providerSettingsReducer, initialProviderSettings);
    const [wizardOpen, setWizardOpen] = useState(false);
    const savedTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const mounted = useRef(true);

    useEffect(() => {
        mounted.current = true;
        let cancelled = false;
        void (async () => {
            try {
                const active = await api.getLLMProvider();
                if (!cancelled && active) dispatch({ type: 'activeLoaded', config: active });
                const all = await api.getAllLLMProviders();
                if (!cancelled && Array.isArray(all)) dispatch({ type: 'allLoaded', configs: all });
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

    const save = async () => {
        dispatch({ type: 'saveStarted' });
        const { selected: type, form } = state;
        const config = buildProviderConfig(type, form);
        const invalid = providerFormError(type, form);
        if (invalid) {
            dispatch({ type: 'saveFailed', error: t(invalid) });
            return;
        }
        try {
            await api.setLLMProvider(config);
        } catch (e) {
            // The backend's refusal says why (a key the secret store cannot take, a bad configuration).
            const error = typeof e === 'string' ? `${t('settings_view.ai.errors.saveFailed')}: ${e}` : errorText(e);
            if (mounted.current) dispatch({ type: 'saveFailed', error });
            return;
        }
        if (!mounted.current) return;
        dispatch({ type: 'stored', config });
        if (savedTimer.current) clearTimeout(savedTimer.current);
        savedTimer.current = setTimeout(() => dispatch({ type: 'savedMarkGone' }), SAVED_MARK_MS);
        try {
            await api.validateLLMConnection(config);
            dispatch({ type: 'validated', validation: { success: true, message: t('settings_view.ai.validation.verified') } });
        } catch (e) {
            console.error('Validation failed:', errorText(e));
            const message = `${t('settings_view.ai.validation.failed')}: ${errorText(e)}`;
            dispatch({ type: 'validated', validation: { success: false, message } });
        }
    };

    const wizardDone = async () => {
        setWizardOpen(false);
        try {
            const active = await api.getLLMProvider();
            if (active && mounted.current) dispatch({ type: 'localSetUp', config: active });
        } catch (e) {
            console.error('Failed to load LLM config:', errorText(e));
        }
    };

    return (
        <section className="settings-pane ai-settings">
            <h3>{t('settings_view.ai.title')}</h3>
            <p className="settings-description">{t('settings_view.ai.description')}</p>
            <div className="field-label">{t('settings_view.ai.provider')}</div>
            <div className="provider-cards">
                {PROVIDER_OPTIONS.map((card) => (
                    <ProviderCard
                        key={card.type}
                        card={card}
                        chosen={card.type === state.selected ? state : null}
                        onChoose={() => dispatch({ type: 'choose', provider: card.type })}
                        onEdit={(field, value) => dispatch({ type: 'edit', field, value })}
                        onSave={() => void save()}
                        onLocalSetup={() => setWizardOpen(true)}
                    />
                ))}
            </div>
            {activeBook && <RebuildIndexBlock book={activeBook} />}
            {wizardOpen && (
                <Suspense fallback={null}>
                    <LocalAISetupWizard onComplete={() => void wizardDone()} onCancel={() => setWizardOpen(false)} />
                </Suspense>
            )}
        </section>
    );
}
