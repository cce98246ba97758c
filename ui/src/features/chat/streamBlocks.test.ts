import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';

import { markdownElements } from './MarkdownView';
import { splitBlocks } from './streamBlocks';

// The line breaks between top-level blocks are white space the page never shows.
const html = (text: string) => renderToStaticMarkup(markdownElements(text)).replace(/>\n</g, '><');

// Replies whose blocks must render exactly as the whole does: what a list item carries over blank
// lines, loose lists, fences of both kinds and lengths, indented code, references, raw HTML.
const REPLIES = [
    'one\n\ntwo\n\n\n\nthree',
    '1. **Arrival**\n\n   The ship docks.\n\n    indented inside the item\n\n2. **Storm**\n\nAfter the list.',
    '- a\n\n- b\n\n* c\n\n10) ten\n\n11) eleven',
    'a\n```\ncode\n\nmore\n```\n\nb',
    '~~~\nx\n\n```\n\ny\n~~~\n\nafter',
    '````md\n```\ninner\n\nstill\n````\n\nout',
    '    indented code\n\n    more code\n\nprose',
    'See [the map][m].\n\nMore.\n\n[m]: https://example.org/map',
    '<pre>\none\n\ntwo\n</pre>\n\nafter',
    '> quote\n\n> another\n\n# Heading\n\n---\n\n2024 was long.\n\n-not a list\n\n1.5 million',
];

describe('splitBlocks', () => {
    it.each([
        ['one', ['one']],
        ['one\n\ntwo', ['one\n', 'two']],
        ['one\n\n\n\ntwo\n', ['one\n', 'two\n']],
        ['a\n```\ncode\n\nmore\n```\n\nb', ['a\n```\ncode\n\nmore\n```\n', 'b']],
        ['- x\n\n- y\n\n  more of y\n\nz', ['- x\n\n- y\n\n  more of y\n', 'z']],
        // Blank lines at the end wait for the line after them, as does a line that may be a list marker.
        ['- x\n- y\n\n', ['- x\n- y\n\n']],
        ['a\n\n12', ['a\n\n12']],
        ['a\n\n12.', ['a\n\n12.']],
        ['a\n\n12 ships', ['a\n', '12 ships']],
        ['a\n\n-', ['a\n\n-']],
    ])('splits %j into %j', (text, blocks) => {
        expect(splitBlocks(text)).toEqual(blocks);
    });

    it.each(REPLIES)('renders %j block by block as it renders whole', (reply) => {
        expect(splitBlocks(reply).map(html).join('')).toBe(html(reply));
    });

    it('never changes a finished block as the reply grows', () => {
        for (const reply of REPLIES) {
            const final = splitBlocks(reply);
            for (let length = 0; length <= reply.length; length++) {
                const finished = splitBlocks(reply.slice(0, length)).slice(0, -1);
                // A reference or raw HTML block turns up late and keeps the whole reply together.
                if (final.length === 1) continue;
                expect(final.slice(0, finished.length), `at ${length} of ${JSON.stringify(reply)}`).toEqual(finished);
            }
        }
    });
});
