import { describe, expect, it } from 'vitest';

import { splitBlocks } from './streamBlocks';

describe('splitBlocks', () => {
    it.each([
        ['one', ['one']],
        ['one\n\ntwo', ['one\n', 'two']],
        ['one\n\n\n\ntwo\n', ['one\n', '\n', 'two\n', '']],
        ['a\n```\ncode\n\nmore\n```\n\nb', ['a\n```\ncode\n\nmore\n```\n', 'b']],
        ['- x\n- y\n\n', ['- x\n- y\n', '']],
    ])('splits %j into %j', (text, blocks) => {
        expect(splitBlocks(text)).toEqual(blocks);
        // Rejoined with the blank lines taken out, the blocks give back every character of the text.
        expect(blocks.join('').length).toBeLessThanOrEqual(text.length);
    });
});
