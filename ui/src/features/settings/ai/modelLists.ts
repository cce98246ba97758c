// The model names a provider lists itself, fetched by the page. Offline, or for any failure, the
// list is empty and only the built-in suggestions show. The Google key travels in the address, so no
// address is ever logged.
import type { ProviderType } from '../../../lib/records';
import { ollamaRoot } from './providerOptions';

// The order of `localeCompare`, with the locale's rules looked up once rather than for every pair.
const byLocale = new Intl.Collator().compare;

export const OPENAI_MODELS_URL = 'https://api.openai.com/v1/models';
export const GOOGLE_MODELS_URL = 'https://generativelanguage.googleapis.com/v1beta/models';

interface ListSource {
    url: string;
    headers?: Record<string, string>;
    /** The names in a successful reply, or null when its list field is not an array. */
    names: (reply: unknown) => string[] | null;
    logPrefix: string;
}

function listOf(reply: unknown, field: string): unknown[] | null {
    const list = reply && typeof reply === 'object' ? (reply as Record<string, unknown>)[field] : undefined;
    return Array.isArray(list) ? list : null;
}

function textsOf(list: unknown[] | null, field: string): string[] | null {
    if (!list) return null;
    return list
        .map((item) => (item && typeof item === 'object' ? (item as Record<string, unknown>)[field] : undefined))
        .filter((v): v is string => typeof v === 'string');
}

/** Where the provider's list comes from, or null when there is none to ask (no key, no address). */
export function modelListSource(provider: ProviderType, baseUrl?: string, apiKey?: string): ListSource | null {
    if (provider === 'Ollama' && baseUrl)
        return {
            url: `${ollamaRoot(baseUrl)}/api/tags`,
            names: (reply) => textsOf(listOf(reply, 'models'), 'name'),
            logPrefix: 'Could not fetch Ollama models:',
        };
    if (provider === 'OpenAI' && apiKey)
        return {
            url: OPENAI_MODELS_URL,
            headers: { Authorization: `Bearer ${apiKey}` },
            names: (reply) => {
                const ids = textsOf(listOf(reply, 'data'), 'id');
                return ids && ids.filter((id) => id.includes('gpt')).sort((a, b) => byLocale(b, a));
            },
            logPrefix: 'Could not fetch OpenAI models:',
        };
    if (provider === 'GoogleGemini' && apiKey)
        return {
            url: `${GOOGLE_MODELS_URL}?key=${encodeURIComponent(apiKey)}`,
            names: (reply) => {
                const names = textsOf(listOf(reply, 'models'), 'name');
                return names && names.filter((n) => n.includes('gemini')).map((n) => n.replace('models/', ''));
            },
            logPrefix: 'Could not fetch Google models:',
        };
    return null;
}

/** The listed names; empty on any failure. An aborted request resolves empty too, and is not logged. */
export async function fetchModelNames(source: ListSource, signal: AbortSignal): Promise<string[]> {
    try {
        const reply = await fetch(source.url, { headers: source.headers, signal });
        if (!reply.ok) throw new Error(`HTTP ${reply.status}`);
        return source.names(await reply.json()) ?? [];
    } catch (error) {
        // The error of a failed fetch names no address; the message alone is safe to log.
        if (!signal.aborted) console.debug(source.logPrefix, error instanceof Error ? error.message : String(error));
        return [];
    }
}
