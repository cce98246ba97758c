// Checkpoint times: the database writes UTC as "YYYY-MM-DD HH:MM:SS" without a zone; shown local.

/** The instant of a stored time text, or null when it is not one. */
export function storedUtc(text: string): Date | null {
    const match = /^(\d{4})-(\d{2})-(\d{2})[ T](\d{2}):(\d{2}):(\d{2})/.exec(text.trim());
    if (!match) return null;
    const [, y, mo, d, h, mi, s] = match.map(Number) as number[];
    return new Date(Date.UTC(y!, mo! - 1, d!, h!, mi!, s!));
}

/** The local date, a blank and the local time in two-digit hours and minutes. */
export function localDateTime(text: string, locale?: string): string {
    const when = storedUtc(text);
    if (!when) return text;
    return `${when.toLocaleDateString(locale)} ${when.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' })}`;
}

/** Newest first by the stored time; equal times keep the order given. */
export function newestFirst<T extends { created_at: string }>(list: T[]): T[] {
    const at = (item: T) => storedUtc(item.created_at)?.getTime() ?? 0;
    return [...list].sort((a, b) => at(b) - at(a));
}
