export const TELEMETRY_STORAGE_KEY = 'telemetry-enabled';

/** Only the exact text "false" turns telemetry off; read once when the page starts. */
export function isTelemetryEnabled(storage: Pick<Storage, 'getItem'> = localStorage): boolean {
    return storage.getItem(TELEMETRY_STORAGE_KEY) !== 'false';
}
