// The database stamps rows with SQLite's CURRENT_TIMESTAMP: UTC written as "YYYY-MM-DD HH:MM:SS",
// with no zone. Read as is, browsers would take it for local time.

const ZONED = /(?:Z|[+-]\d{2}:?\d{2})$/i;

/** The moment a stored time names; null when the text is not a time. */
export function parseStoredTime(text: string | null | undefined): Date | null {
    if (!text) return null;
    const trimmed = text.trim();
    const iso = trimmed.includes('T') ? trimmed : trimmed.replace(' ', 'T');
    const date = new Date(ZONED.test(iso) ? iso : `${iso}Z`);
    return Number.isNaN(date.getTime()) ? null : date;
}

/** Hours and minutes, two digits each, in the reader's own time. */
export function clockTime(date: Date, locale?: string): string {
    return date.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
}
