// Addresses the page may hand to the desktop: web and mail links open in the author's own programs,
// and nothing else leaves the program. The page itself never follows a link.
import { shell } from './bridge';

export function isOpenableAddress(href: string): boolean {
    try {
        const url = new URL(href);
        return url.protocol === 'http:' || url.protocol === 'https:' || url.protocol === 'mailto:';
    } catch {
        return false;
    }
}

/** Opens a web or mail address with the desktop's handler; any other address does nothing. */
export function openExternalAddress(href: string): void {
    if (!isOpenableAddress(href)) return;
    shell.openUrl(href).catch((error: unknown) => console.error('Failed to open link:', error));
}
