// Text from the model is untrusted. Each streamed piece becomes document content only through the
// schema: plain text as text (a blank line starts a paragraph, a single line break is a hard
// break), markup cleaned to formatting elements and web or mail links first. Nothing is ever set
// as a page element's HTML.
import { DOMParser as PMDOMParser, type Schema, type Slice } from '@tiptap/pm/model';
import DOMPurify from 'dompurify';

const FORMATTING_TAGS = [
    'p', 'br', 'strong', 'b', 'em', 'i', 'u', 's', 'strike', 'del', 'code', 'pre', 'blockquote',
    'ul', 'ol', 'li', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'a', 'mark', 'span',
];

/** Markup reduced to formatting elements; links keep only http, https and mailto addresses. */
export function cleanModelHtml(html: string): DocumentFragment {
    const cleaned = DOMPurify.sanitize(html, {
        ALLOWED_TAGS: FORMATTING_TAGS,
        ALLOWED_ATTR: ['href'],
        ALLOWED_URI_REGEXP: /^(?:https?:|mailto:)/i,
        RETURN_DOM_FRAGMENT: true,
    });
    return cleaned ?? document.createDocumentFragment();
}

export function looksLikeMarkup(text: string): boolean {
    return /<\/?[a-z][^>]*>/i.test(text);
}

export function parseModelHtml(schema: Schema, html: string): Slice {
    return PMDOMParser.fromSchema(schema).parseSlice(cleanModelHtml(html));
}

export type TextPart = { kind: 'text'; text: string } | { kind: 'break' } | { kind: 'paragraph' };

/**
 * Splits plain text into runs, hard breaks and paragraph starts. A line break at the very end is
 * held back (returned as `held`), since the next piece may make it a blank line.
 */
export function splitModelText(held: string, piece: string): { parts: TextPart[]; held: string } {
    let text = held + piece;
    let keep = '';
    const trailing = /\n+$/.exec(text);
    if (trailing && trailing[0].length === 1 && !/\r/.test(text)) {
        keep = '\n';
        text = text.slice(0, -1);
    }
    const parts: TextPart[] = [];
    const paragraphs = text.replace(/\r\n?/g, '\n').split(/\n[ \t]*\n+/);
    paragraphs.forEach((paragraph, index) => {
        if (index > 0) parts.push({ kind: 'paragraph' });
        paragraph.split('\n').forEach((line, lineIndex) => {
            if (lineIndex > 0) parts.push({ kind: 'break' });
            if (line) parts.push({ kind: 'text', text: line });
        });
    });
    return { parts, held: keep };
}
