import { api } from '../commandClient';
import type { ProviderConfig } from '../records';

export type ProviderKind = 'ollama' | 'velmora_cloud' | 'byok';

/** How usage events name the provider: a local server, the cloud service, or the user's own key. */
export function providerKind(config: ProviderConfig | null | undefined): ProviderKind {
    if (!config) return 'byok';
    const source = ('base_url' in config && config.base_url ? config.base_url : config.type).toLowerCase();
    if (source === 'ollama' || source.includes('localhost:11434')) return 'ollama';
    if (source === 'cloud' || source.includes('velmora')) return 'velmora_cloud';
    return 'byok';
}

/** The kind of the active provider, read anew for every event; a failed read counts as "byok". */
export async function activeProviderKind(): Promise<ProviderKind> {
    try {
        return providerKind(await api.getLLMProvider());
    } catch {
        return 'byok';
    }
}
