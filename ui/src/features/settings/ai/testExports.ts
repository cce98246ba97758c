// Small helpers shared by the tests of this folder.
import type { ProviderType } from '../../../lib/records';
import { modelListSource } from './modelLists';

export { buildProviderConfig, mergeModelNames, ollamaRoot } from './providerOptions';

export function modelListUrl(provider: ProviderType, baseUrl?: string, apiKey?: string): string | null {
    return modelListSource(provider, baseUrl, apiKey)?.url ?? null;
}
