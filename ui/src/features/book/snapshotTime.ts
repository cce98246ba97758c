// Checkpoint times: the database writes UTC as "YYYY-MM-DD HH:MM:SS" without a zone; shown local.

/** The instant of a stored time text, or null when it is not one. */
export function storedUtc(text: string): Date | null {
    const match = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(text.trim());
    if (!match) return null;
    const [, y, mo, d, h, mi, s] = match.map(Number) as number[];
    return new Date(Date.UTC(y!, mo! - 1, d!, h!, mi!, s!));
}

interface Formats {
    date: Intl.DateTimeFormat;
    time: Intl.DateTimeFormat;
}

// Making a formatter costs far more than using one, and a list formats two per row: one pair per
// locale serves every row.
const formatsByLocale = new Map<string, Formats>();

function formatsFor(locale: string | undefined): Formats {
    const key = locale ?? '';
    let formats = formatsByLocale.get(key);
    if (!formats) {
        const make = (tag: string | undefined): Formats => ({
            date: new Intl.DateTimeFormat(tag),
            time: new Intl.DateTimeFormat(tag, { hour: '2-digit', minute: '2-digit' }),
        });
        try {
            formats = make(locale);
        } catch {
            // A language name Intl refuses (a "C" system locale) takes the system's own format.
            formats = make(undefined);
        }
        formatsByLocale.set(key, formats);
    }
    return formats;
}

/** The local date, a blank and the local time in two-digit hours and minutes. */
export function localDateTime(text: string, locale?: string): string {
    const when = storedUtc(text);
    if (!when) return text;
    const { date, time } = formatsFor(locale);
    return `${date.format(when)} ${time.format(when)}`;
}

/** Newest first by the stored time; equal times keep the order given. */
export function newestFirst<T extends { created_at: string }>(list: T[]): T[] {
    const at = (item: T) => storedUtc(item.created_at)?.getTime() ?? 0;
    return [...list].sort((a, b) => at(b) - at(a));
}
