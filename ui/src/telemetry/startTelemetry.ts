import { startAnalytics } from './analytics';
import { startCrashReports } from './crashReports';
import { isTelemetryEnabled } from './telemetrySwitch';

/** Runs before the interface is first drawn. */
export function startTelemetry(): void {
    if (!isTelemetryEnabled()) {
        console.info('[Telemetry] Telemetry disabled by user');
        return;
    }
    startCrashReports();
    startAnalytics();
}
