// The interface's crash reports. Off when the user turned telemetry off or the build has no key;
// while off, every call here does nothing.
import { buildConfig } from '../buildConfig';

type CrashClient = typeof import('@sentry/react');

// Loaded only when the build has a key: most builds never carry the client's weight.
let client: CrashClient | null = null;

const HOME_FOLDER_PATTERNS: RegExp[] = [/(\/Users\/)[^/\\\s]+/g, /(\/home\/)[^/\\\s]+/g, /([Cc]:\\Users\\)[^/\\\s]+/g];

/** Replaces the user's name in home-folder paths so reports carry no account names. */
export function scrubHomeFolders(text: string): string {
    return HOME_FOLDER_PATTERNS.reduce((out, pattern) => out.replace(pattern, '$1[SCRUBBED]'), text);
}

export function scrubEvent<E extends { exception?: { values?: { value?: string }[] } }>(event: E): E {
    for (const value of event.exception?.values ?? []) {
        if (typeof value.value === 'string') value.value = scrubHomeFolders(value.value);
    }
    return event;
}

export async function startCrashReports(dsn = buildConfig.crashDsn): Promise<void> {
    if (client || !dsn) return;
    const Sentry = await import('@sentry/react');
    Sentry.init({
        dsn,
        integrations: [
            Sentry.browserTracingIntegration(),
            // Recordings only around an error, with every text masked and every media element blocked.
            Sentry.replayIntegration({ maskAllText: true, blockAllMedia: true, useCompression: false }),
        ],
        tracesSampleRate: 0.1,
        replaysSessionSampleRate: 0,
        replaysOnErrorSampleRate: 1.0,
        beforeSend: (event) => scrubEvent(event),
    });
    client = Sentry;
}

export function reportRenderError(error: unknown, componentStack: string | null | undefined): void {
    client?.captureException(error, { extra: { componentStack: componentStack ?? '' } });
}
