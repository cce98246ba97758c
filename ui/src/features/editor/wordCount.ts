// Word counts that agree with the stored count: the chapter's HTML with every block-level tag and line
// break read as a space and every inline tag as nothing ("<em>x</em>," is one word), then runs of
// non-white-space. A no-break space is written as an entity, so it joins words.
import type { Node as PMNode } from '@tiptap/pm/model';

import { forEachBlock } from './extensions/sections';

// Unicode white space, less the no-break space (stored as "&nbsp;").
function isWhiteSpace(code: number): boolean {
    if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
    if (code < 0x85) return false;
    return (
        code === 0x85 ||
        code === 0x1680 ||
        (code >= 0x2000 && code <= 0x200a) ||
        code === 0x2028 ||
        code === 0x2029 ||
        code === 0x202f ||
        code === 0x205f ||
        code === 0x3000
    );
}

/** Runs of non-white-space: counted by their first characters, without splitting a long text. */
function runsIn(text: string): number {
    let count = 0;
    let inRun = false;
    for (let i = 0; i < text.length; i++) {
        const white = isWhiteSpace(text.charCodeAt(i));
        if (!white && !inRun) count += 1;
        inRun = !white;
    }
    return count;
}

// The elements that lay out as blocks (or break the line); the backend parts words at the same ones.
const WORD_PARTING_ELEMENTS = new Set([
    'address', 'article', 'aside', 'blockquote', 'br', 'caption', 'center', 'dd', 'details', 'dialog', 'div',
    'dl', 'dt', 'fieldset', 'figcaption', 'figure', 'footer', 'form', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6',
    'header', 'hgroup', 'hr', 'li', 'main', 'nav', 'ol', 'p', 'pre', 'section', 'summary', 'table', 'tbody',
    'td', 'tfoot', 'th', 'thead', 'tr', 'ul', 'legend',
]);

/** A tag as written ("<p>", "</em>", "<br/>"): its name ends at white space, "/" or the tag's end. */
function tagPartsWords(tag: string): boolean {
    const name = /^<\/?([^ \t\n\v\f\r/>]*)/.exec(tag)?.[1] ?? '';
    return WORD_PARTING_ELEMENTS.has(name.toLowerCase());
}

/** The count of stored HTML. */
export function countHtmlWords(html: string): number {
    return runsIn(html.replace(/<[^>]*>/g, (tag) => (tagPartsWords(tag) ? ' ' : '')));
}

/** Whitespace-separated pieces of plain text (the size of a generated passage). */
export function countTextWords(text: string): number {
    const trimmed = text.trim();
    return trimmed ? trimmed.split(/\s+/).length : 0;
}

// Adjacent text nodes differ only in their marks, which are inline tags when written out: they join.
// A line break and the edge of a nested block part words. Blocks are shared between documents until
// edited, so their counts are kept and only changed blocks are read again.
const blockCounts = new WeakMap<PMNode, number>();

function countBlock(block: PMNode): number {
    const known = blockCounts.get(block);
    if (known !== undefined) return known;
    let text = '';
    if (block.isText) text = block.text ?? '';
    else
        block.descendants((node) => {
            if (node.isText) text += node.text ?? '';
            else if (node.isBlock || node.type.name === 'hardBreak') text += ' ';
            return true;
        });
    const count = runsIn(text);
    blockCounts.set(block, count);
    return count;
}

/** The count the document's HTML would have when saved. */
export function countDocWords(doc: PMNode): number {
    let total = 0;
    forEachBlock(doc, (block) => {
        total += countBlock(block);
    });
    return total;
}
