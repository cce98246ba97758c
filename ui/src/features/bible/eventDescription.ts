// Event descriptions shown outside an editor: HTML written by the event editor or plain text stored
// from a model reply. Only paragraphs and inline formatting survive; everything else goes, text kept.
import DOMPurify from 'dompurify';

const ALLOWED_TAGS = ['p', 'br', 'strong', 'b', 'em', 'i', 'u', 's', 'code', 'mark', 'sub', 'sup'];

export function cleanDescription(description: string): string {
    return DOMPurify.sanitize(description, { ALLOWED_TAGS, ALLOWED_ATTR: [], KEEP_CONTENT: true });
}
