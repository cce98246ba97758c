import { describe, expect, it } from 'vitest';

import { documentText, mergeSort, pageText, readingOrder, typicalLineGap, type PdfTextItem } from './pdfLayout';

/** A piece of text at (x, y) in type of the given size; width estimated from the text when 0. */
function piece(str: string, x: number, y: number, size = 11, width = str.length * size * 0.5): PdfTextItem {
    return { str, transform: [size, 0, 0, size, x, y], width };
}

/** Lines of body text, one piece each, going down the page by the given gaps. */
function lines(texts: string[], gaps: number[], top = 700): PdfTextItem[] {
    let y = top;
    return texts.map((text, i) => {
        if (i > 0) y -= gaps[i - 1] as number;
        return piece(text, 72, y);
    });
}

describe('page text', () => {
    it.each([
        {
            name: 'lines 12 apart join with spaces, paragraphs 18 apart with a blank line',
            items: lines(['One line', 'runs on.', 'A new', 'paragraph'], [12, 18, 12]),
            text: 'One line runs on.\n\nA new paragraph',
        },
        {
            name: 'a gap of 14 over a typical 12 breaks the paragraph only after a sentence end',
            items: lines(['a', 'b', 'c', 'Done!', 'next', 'more', 'no stop', 'joined'], [12, 12, 12, 14, 12, 12, 14]),
            text: 'a b c Done!\n\nnext more no stop joined',
        },
        {
            name: 'equally frequent gaps of 12 and 14 give 12 (the smaller), so 16 starts a paragraph',
            items: lines(['a', 'b', 'c', 'd', 'e'], [12, 14, 16, 16]),
            text: 'a b c d e',
        },
        {
            name: 'a gap of 16 against a typical 12 is a paragraph',
            items: lines(['a', 'b', 'c', 'd'], [12, 12, 16]),
            text: 'a b c\n\nd',
        },
        {
            name: 'a single piece uses the typical gap 12',
            items: [piece('Alone', 72, 700)],
            text: 'Alone',
        },
        {
            name: 'pieces of one line: a gap over 0.2 × size is a space, a closer one joins',
            // "Hel" ends at 72 + 16.5 = 88.5; "lo" starts 1 unit later (< 2.2); "world" 3 units after "lo".
            items: [piece('Hel', 72, 700), piece('lo', 89.5, 700), piece('world', 89.5 + 11 + 3, 700)],
            text: 'Hello world',
        },
        {
            name: 'pieces within 3 units of height share a line and read left to right',
            items: [piece('second', 130, 698), piece('first', 72, 700)],
            text: 'first second',
        },
        {
            name: 'a heading after body text is a marker; the same size right after it on its line is text',
            items: [
                piece('Line one', 72, 700),
                piece('end of part.', 72, 688),
                piece('Chapter Two ', 72, 640, 24, 130),
                piece('Begins', 202, 640, 24, 70),
                piece('Body text', 72, 628),
                piece('more', 72, 616),
            ],
            text: 'Line one end of part.\n\n\n[[CHAPTER: Chapter Two]]\nBegins Body text more',
        },
        {
            name: 'an oversized first letter is a marker, and so is a large first piece of a page',
            items: [piece('Title', 72, 760, 20, 50), piece('O', 72, 700, 30, 20), piece('nce upon', 92, 700)],
            text: '\n[[CHAPTER: Title]]\n \n[[CHAPTER: O]]\nnce upon',
        },
        {
            name: 'pieces of white space only are left out, so they neither title a chapter nor hide one',
            items: [
                piece('Night.', 72, 700),
                piece(' ', 72, 660, 24, 0),
                piece('', 100, 660, 24, 0),
                piece('The Storm', 72, 660, 24, 120),
                piece('Rain', 72, 640),
            ],
            text: 'Night.\n\n\n[[CHAPTER: The Storm]]\n Rain',
        },
        {
            name: 'a piece without a width is measured from its length',
            // "abcd" at size 10 is estimated 4 × 10 × 0.45 = 18 wide, so "ef" at 20 is 2 past its end
            // (not more than 2: joined); "ef" ends at 29, so "gh" at 31.1 is 2.1 past it (a space).
            items: [piece('abcd', 0, 700, 10, 0), piece('ef', 20, 700, 10, 0), piece('gh', 31.1, 700, 10, 0)],
            text: 'abcdef gh',
        },
    ])('$name', ({ items, text }) => {
        expect(pageText(items)).toBe(text);
    });

    it('finds the typical gap from rounded gaps over 3 units', () => {
        expect(typicalLineGap(readingOrder(lines(['a', 'b', 'c', 'd'], [12.4, 11.6, 30])))).toBe(12);
        expect(typicalLineGap(readingOrder(lines(['a', 'b', 'c'], [13.5, 13.5])))).toBe(14);
        expect(typicalLineGap([piece('a', 0, 700), piece('b', 40, 701)])).toBe(12);
    });
});

describe('document text', () => {
    it('ends each page with a blank line, so a paragraph over a page break becomes two; empty pages add nothing', () => {
        const pages = [lines(['runs over'], []), [], lines(['the break.'], [])];
        expect(documentText(pages)).toBe('runs over\n\nthe break.\n\n');
        expect(documentText([[], [piece(' ', 72, 700)]])).toBe('');
    });
});

describe('merge sort', () => {
    it('keeps equal elements in their order and leaves the input alone', () => {
        const input = [3, 1, 2, 1, 3, 0].map((key, i) => ({ key, i }));
        const sorted = mergeSort(input, (a, b) => a.key - b.key);
        expect(sorted.map((e) => `${e.key}${String.fromCharCode(97 + e.i)}`)).toEqual(['0f', '1b', '1d', '2c', '3a', '3e']);
        expect(input.map((e) => e.key)).toEqual([3, 1, 2, 1, 3, 0]);
    });

    it('orders pieces whose heights overlap in chains the same way every time', () => {
        // y 700, 698 and 696: neighbours are on "one line", the ends are not, so the comparison is
        // not a strict order; the result must still be fixed by the input order alone.
        const items = [piece('c', 30, 696), piece('a', 10, 700), piece('b', 20, 698)];
        expect(readingOrder(items).map((i) => i.str)).toEqual(['a', 'b', 'c']);
        expect(readingOrder([...items].reverse()).map((i) => i.str)).toEqual(['a', 'b', 'c']);
    });
});
