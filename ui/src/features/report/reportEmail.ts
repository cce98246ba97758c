// The e-mail report of inappropriate AI content, composed as a mailto: link. The mail itself is
// for the team that reads it and stays in English.
import { i18n } from '../../lib/translations/i18n';

export interface ReportInteraction {
    source: string;
    timestamp: Date;
    prompt: string;
    response: string;
}

export const RESPONSE_LIMIT = 2000;

/** Where an interaction came from, in the page's language; unknown sources show as they are. */
export function sourceLabel(source: string): string {
    return i18n.t(`report.sources.${source}`, { defaultValue: source });
}

/** The platform named by the web view's user-agent text. */
export function platformName(userAgent: string): string {
    const ua = userAgent.toLowerCase();
    if (ua.includes('win')) return 'Windows';
    if (ua.includes('mac')) return 'macOS';
    if (ua.includes('linux')) return 'Linux';
    return 'Unknown';
}

export function previewText(text: string, limit = 100): string {
    return text.length > limit ? `${text.slice(0, limit)}...` : text;
}

export function reportBody(
    description: string,
    version: string,
    platform: string,
    interaction: ReportInteraction | null,
): string {
    let body = `User Description:\n${description}\n\n---\nApp Version: ${version}\nPlatform: ${platform}\n`;
    if (interaction) {
        const response =
            interaction.response.length > RESPONSE_LIMIT
                ? `${interaction.response.slice(0, RESPONSE_LIMIT)}...[truncated]`
                : interaction.response;
        body +=
            `\n---\nAI Interaction (User Consented to Share):\n` +
            `Source: ${interaction.source}\n` +
            `Timestamp: ${interaction.timestamp.toISOString()}\n\n` +
            `Prompt:\n${interaction.prompt}\n\n` +
            `Response:\n${response}\n---`;
    }
    return body;
}

export function reportMailto(address: string, version: string, body: string): string {
    const subject = `[AI Report] Inappropriate Content - v${version}`;
    return `mailto:${address}?subject=${encodeURIComponent(subject)}&body=${encodeURIComponent(body)}`;
}
