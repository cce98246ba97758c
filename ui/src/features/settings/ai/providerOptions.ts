// The provider cards, the configuration each card stores, and the model names offered beside the
// ones a provider lists itself.
import type { ProviderConfig, ProviderType } from '../../../lib/records';

export interface ProviderOption {
    type: ProviderType;
    /** The last part of the card's translation keys under settings_view.ai.providers. */
    key: string;
    requiresApiKey: boolean;
    requiresBaseUrl: boolean;
    baseUrlPlaceholder?: string;
}

export const PROVIDER_OPTIONS: readonly ProviderOption[] = [
    { type: 'Cloud', key: 'cloud', requiresApiKey: false, requiresBaseUrl: false },
    {
        type: 'Ollama',
        key: 'ollama',
        requiresApiKey: false,
        requiresBaseUrl: true,
        baseUrlPlaceholder: 'http://localhost:11434',
    },
    { type: 'OpenAI', key: 'openai', requiresApiKey: true, requiresBaseUrl: false },
    { type: 'Anthropic', key: 'anthropic', requiresApiKey: true, requiresBaseUrl: false },
    { type: 'GoogleGemini', key: 'google', requiresApiKey: true, requiresBaseUrl: false },
    { type: 'OpenRouter', key: 'openrouter', requiresApiKey: true, requiresBaseUrl: false },
    {
        type: 'OpenAICompatible',
        key: 'compatible',
        requiresApiKey: true,
        requiresBaseUrl: true,
        baseUrlPlaceholder: 'e.g., http://localhost:1234/v1',
    },
];

export function providerOption(type: ProviderType): ProviderOption {
    return PROVIDER_OPTIONS.find((o) => o.type === type) ?? (PROVIDER_OPTIONS[0] as ProviderOption);
}

export const CLOUD_MODEL = 'velmora-auto';
export const DEFAULT_OLLAMA_URL = 'http://localhost:11434';

export const SUGGESTED_MODELS: Partial<Record<ProviderType, readonly string[]>> = {
    OpenAI: ['gpt-4o', 'gpt-4o-mini', 'gpt-4-turbo', 'gpt-4', 'gpt-3.5-turbo'],
    Anthropic: [
        'claude-sonnet-4-20250514',
        'claude-3-7-sonnet-20250219',
        'claude-3-5-sonnet-20241022',
        'claude-3-5-haiku-20241022',
        'claude-3-opus-20240229',
    ],
    GoogleGemini: [
        'gemini-2.5-pro-preview-06-05',
        'gemini-2.5-flash-preview-05-20',
        'gemini-2.0-flash',
        'gemini-2.0-flash-lite',
    ],
    OpenRouter: ['openai/gpt-4o', 'anthropic/claude-sonnet-4', 'google/gemini-2.5-pro-preview'],
};

/** What the form of a card holds; a field the type does not use is absent. */
export interface ProviderForm {
    model: string;
    base_url?: string;
    api_key?: string;
}

/** The form a card shows when chosen: its remembered configuration, else the card's defaults. */
export function formFor(type: ProviderType, remembered: ProviderConfig | undefined): ProviderForm {
    if (remembered) {
        const r = remembered as Partial<Record<'model' | 'base_url' | 'api_key', string>>;
        return { model: r.model ?? '', base_url: r.base_url, api_key: r.api_key };
    }
    return {
        model: type === 'Cloud' ? CLOUD_MODEL : '',
        base_url: type === 'Ollama' ? DEFAULT_OLLAMA_URL : undefined,
        api_key: undefined,
    };
}

/**
 * The configuration as the backend stores it, keys in this order: type, model, then base_url and
 * api_key where the type uses them.
 */
export function buildProviderConfig(type: ProviderType, form: ProviderForm): ProviderConfig {
    const option = providerOption(type);
    const config: Record<string, string> = { type, model: form.model || '' };
    if (option.requiresBaseUrl) config.base_url = form.base_url as string;
    if (option.requiresApiKey) config.api_key = form.api_key as string;
    return config as unknown as ProviderConfig;
}

/** The first failed check's translation key, or null. Values are not trimmed: spaces pass. */
export function providerFormError(type: ProviderType, form: ProviderForm): string | null {
    const option = providerOption(type);
    if (!form.model) return 'settings_view.ai.errors.modelRequired';
    if (option.requiresApiKey && !form.api_key) return 'settings_view.ai.errors.apiKeyRequired';
    if (option.requiresBaseUrl && !form.base_url)
        return type === 'Ollama' ? 'settings_view.ai.errors.ollamaUrlRequired' : 'settings_view.ai.errors.baseUrlRequired';
    return null;
}

/** The local server's root: a trailing "/api/generate" and then one trailing "/" removed. */
export function ollamaRoot(baseUrl: string): string {
    let root = baseUrl.endsWith('/api/generate') ? baseUrl.slice(0, -'/api/generate'.length) : baseUrl;
    if (root.endsWith('/')) root = root.slice(0, -1);
    return root;
}

/** The fetched names, then the suggestions; each name once, where it first appears. */
export function mergeModelNames(fetched: readonly string[], suggested: readonly string[] = []): string[] {
    return [...new Set([...fetched, ...suggested])];
}
