import { startAnalytics } from './analytics';
import { startCrashReports } from './crashReports';
import { isTelemetryEnabled } from './telemetrySwitch';

/** Runs before the interface is first drawn; a client that fails to start stays off. */
export async function startTelemetry(): Promise<void> {
    if (!isTelemetryEnabled()) {
        console.info('[Telemetry] Telemetry disabled by user');
        return;
    }
    try {
        await startCrashReports();
    } catch (error) {
        console.error('[Telemetry] Crash reports could not start:', error);
    }
    startAnalytics();
}
