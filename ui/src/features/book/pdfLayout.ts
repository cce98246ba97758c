// Turns the positioned text pieces of one PDF page into lines, paragraphs and chapter markers. Pure,
// so the rules are tested on synthetic pages; the extractor only feeds it.

/** A text piece as the PDF extractor gives it: text, text matrix and advance width. */
export interface PdfTextItem {
    str: string;
    /** [a, b, c, d, x, y]: |d| is the size, y grows upwards. */
    transform: number[];
    width?: number;
}

/** Pieces closer than this vertically share a line. */
const SAME_LINE = 3;
const DEFAULT_LINE_GAP = 12;
const PARAGRAPH_GAP = 1.25;
const SENTENCE_PARAGRAPH_GAP = 1.1;
const WORD_GAP = 0.2;
const HEADING_SIZE = 14;
const HEADING_STEP = 1.1;
/** Estimated advance per UTF-16 unit, as a share of the size, when the extractor gives no width. */
const CHAR_WIDTH = 0.45;

const sizeOf = (item: PdfTextItem) => Math.abs(item.transform[3] ?? 0);
const xOf = (item: PdfTextItem) => item.transform[4] ?? 0;
const yOf = (item: PdfTextItem) => item.transform[5] ?? 0;

/**
 * A stable merge sort of our own: engines differ in how their built-in sort treats a comparison
 * that is not a strict order (pieces 3 units apart are "equal" to both neighbours), and a page must
 * read the same everywhere.
 */
export function mergeSort<T>(items: readonly T[], compare: (a: T, b: T) => number): T[] {
    let from = items.slice();
    let to = new Array<T>(from.length);
    for (let width = 1; width < from.length; width *= 2) {
        for (let start = 0; start < from.length; start += 2 * width) {
            const middle = Math.min(start + width, from.length);
            const end = Math.min(start + 2 * width, from.length);
            let left = start;
            let right = middle;
            for (let out = start; out < end; out++) {
                // Ties take the left run first, which keeps the sort stable.
                if (left < middle && (right >= end || compare(from[left] as T, from[right] as T) <= 0)) {
                    to[out] = from[left++] as T;
                } else {
                    to[out] = from[right++] as T;
                }
            }
        }
        [from, to] = [to, from];
    }
    return from;
}

/** Reading order: higher on the page first; on one line (within 3 units), left to right. */
export function readingOrder(items: readonly PdfTextItem[]): PdfTextItem[] {
    return mergeSort(items, (a, b) => {
        const dy = yOf(b) - yOf(a);
        if (Math.abs(dy) > SAME_LINE) return dy;
        return xOf(a) - xOf(b);
    });
}

/** The most frequent rounded gap between lines; ties go to the smaller gap; 12 without lines. */
export function typicalLineGap(sorted: readonly PdfTextItem[]): number {
    const counts = new Map<number, number>();
    for (let i = 1; i < sorted.length; i++) {
        const gap = Math.abs(yOf(sorted[i] as PdfTextItem) - yOf(sorted[i - 1] as PdfTextItem));
        if (gap > SAME_LINE) {
            const rounded = Math.round(gap);
            counts.set(rounded, (counts.get(rounded) ?? 0) + 1);
        }
    }
    let best = DEFAULT_LINE_GAP;
    let bestCount = 0;
    for (const [gap, count] of counts) {
        if (count > bestCount || (count === bestCount && gap < best)) {
            best = gap;
            bestCount = count;
        }
    }
    return best;
}

/**
 * The text of one page: lines joined by spaces, paragraphs by blank lines, large type as markers.
 * The extractor adds pieces of white space only (line ends, gaps) in the size of the text beside
 * them; taken as text they would become empty chapter titles and hide the heading after them, and
 * the gaps they stand for are found from the positions anyway, so they are left out.
 */
export function pageText(items: readonly PdfTextItem[]): string {
    const sorted = readingOrder(items.filter((item) => item.str.trim() !== ''));
    const lineGap = typicalLineGap(sorted);
    let text = '';
    let previous: { y: number; size: number; text: string; lineEnd: number } | null = null;

    for (const item of sorted) {
        const size = sizeOf(item);
        const x = xOf(item);
        const y = yOf(item);
        if (previous) {
            const d = Math.abs(y - previous.y);
            if (d > SAME_LINE) {
                const endsSentence = /[.!?]$/.test(previous.text.trim());
                const paragraph =
                    d > PARAGRAPH_GAP * lineGap || (endsSentence && d > SENTENCE_PARAGRAPH_GAP * lineGap);
                text += paragraph ? '\n\n' : ' ';
            } else if (x - previous.lineEnd > WORD_GAP * size) {
                text += ' ';
            }
        }
        if (size > HEADING_SIZE && (!previous || size > HEADING_STEP * previous.size)) {
            text += `\n[[CHAPTER: ${item.str.trim()}]]\n`;
        } else {
            text += item.str;
        }
        const width = item.width ? item.width : item.str.length * size * CHAR_WIDTH;
        previous = { y, size, text: item.str, lineEnd: x + width };
    }
    return text;
}

/** A page's share of the document: its text followed by a blank line; a page without text adds nothing. */
export function pageShare(items: readonly PdfTextItem[]): string {
    const text = pageText(items);
    return text ? `${text}\n\n` : '';
}

/** The whole document: the shares of its pages in order. */
export function documentText(pages: readonly (readonly PdfTextItem[])[]): string {
    return pages.map(pageShare).join('');
}
