// The interface's usage events, sent by our own small client to the analytics server's capture
// address. Off when the user turned telemetry off or the build has no key or server.
import { buildConfig } from '../buildConfig';
import type { ProviderKind } from './providerKind';

type Properties = Record<string, string | number>;

interface AnalyticsTarget {
    key: string;
    host: string;
}

let target: AnalyticsTarget | null = null;
// An anonymous id per page load: events of one session belong together, and nothing is stored.
const sessionId = typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : String(Date.now());

export function startAnalytics(key = buildConfig.analyticsKey, host = buildConfig.analyticsHost): void {
    if (!key || !host) return;
    target = { key, host: host.replace(/\/+$/, '') };
}

function capture(event: string, properties: Properties = {}): void {
    if (!target) return;
    const body = JSON.stringify({
        api_key: target.key,
        event,
        distinct_id: sessionId,
        properties: { ...properties, $lib: 'velmora-ui' },
        timestamp: new Date().toISOString(),
    });
    // keepalive lets the session-end event leave while the page is going away.
    void fetch(`${target.host}/capture/`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body,
        keepalive: true,
    }).catch((error: unknown) => console.debug('[Telemetry] Failed to send event:', error));
}

const TRACKED_VIEWS = new Set(['summary', 'chapters', 'characters', 'settings', 'timeline', 'research']);

export const analytics = {
    trackSessionStart: (providerType: ProviderKind) => capture('app_session_start', { provider_type: providerType }),
    trackSessionEnd: (durationMinutes: number) => capture('app_session_end', { duration_minutes: durationMinutes }),
    trackChapterCreated: () => capture('chapter_created'),
    trackCharacterCreated: () => capture('character_created'),
    trackAIContinueWriting: (providerType: ProviderKind) =>
        capture('ai_continue_writing', { provider_type: providerType }),
    trackAIRewriteSelection: (providerType: ProviderKind) =>
        capture('ai_rewrite_selection', { provider_type: providerType }),
    trackAIExtractEntities: (providerType: ProviderKind) =>
        capture('ai_extract_entities', { provider_type: providerType }),
    trackAIResearchQuery: (providerType: ProviderKind) =>
        capture('ai_research_query', { provider_type: providerType }),
    trackAIChatMessage: (chatType: 'editor', providerType: ProviderKind) =>
        capture('ai_chat_message', { chat_type: chatType, provider_type: providerType }),
    trackAIPossiblePaths: (providerType: ProviderKind) => capture('ai_possible_paths', { provider_type: providerType }),
    trackExportBook: (format: 'docx' | 'epub' | 'pdf') => capture('export_book', { format }),
    /** Only the six main views are counted. */
    trackViewChanged: (view: string) => {
        if (TRACKED_VIEWS.has(view)) capture('view_changed', { view });
    },
};
