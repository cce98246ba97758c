import { describe, expect, it } from 'vitest';

import { argumentsBlob, Base64Bytes, goesAsBlob, LONG_TEXT_CHARS, readBytes, readRecordWithBytes } from './byteArrays';

const utf8 = (text: string) => new TextEncoder().encode(text);

// Every value once, and enough of them that the text spans several Blob parts and task slices.
const every = Uint8Array.from({ length: 300_000 }, (_, i) => (i * 131 + (i >> 8)) & 0xff);

describe('arguments that carry bytes', () => {
    it.each([
        ['no bytes at all', { bookId: 'b' }],
        ['empty bytes', { nodeId: 'n', imageData: new Uint8Array(0) }],
        ['the edges 0 and 255', { nodeId: 'n', imageData: new Uint8Array([0, 255, 9, 10, 99, 100]) }],
        ['bytes first, keys without a value left out', { imageData: new Uint8Array([7]), gone: undefined, after: null }],
        ['text that needs escaping beside them', { title: 'a "quoted"\n\u2028 é', imageData: new Uint8Array([1]) }],
        ['many bytes', { bookId: 'b', imageData: every }],
    ])('are written as JSON.stringify writes the same numbers: %s', async (_name, args) => {
        const plain = Object.fromEntries(
            Object.entries(args).map(([key, value]) => [key, value instanceof Uint8Array ? Array.from(value) : value]),
        );
        expect(await (await argumentsBlob(args)).text()).toBe(JSON.stringify(plain));
    });

    it.each([0, 1, 2, 3, 65_534, 65_535, 65_536, 300_000])('writes base64 text as btoa does: %i bytes', async (length) => {
        const bytes = every.subarray(0, length);
        const sent = JSON.parse(await (await argumentsBlob({ bookId: 'b', imageData: new Base64Bytes(bytes) })).text());
        let binary = '';
        for (const byte of bytes) binary += String.fromCharCode(byte);
        expect(sent).toEqual({ bookId: 'b', imageData: btoa(binary) });
    });

    it('tells arguments with bytes or a long text from those without', () => {
        expect(goesAsBlob({ a: 'x', b: [1, 2] })).toBe(false);
        expect(goesAsBlob({ a: 'x'.repeat(LONG_TEXT_CHARS - 1) })).toBe(false);
        expect(goesAsBlob({ a: 'x'.repeat(LONG_TEXT_CHARS) })).toBe(true);
        expect(goesAsBlob({ a: new Uint8Array(1) })).toBe(true);
        expect(goesAsBlob({ a: new Base64Bytes(new Uint8Array(1)) })).toBe(true);
    });

    // Parts are 64 Ki characters: the cases put a surrogate pair and escapes across their edges.
    const PART = 64 * 1024;
    const at = (text: string, index: number, insert: string) => text.slice(0, index) + insert + text.slice(index + insert.length);
    const plain = 'word '.repeat(LONG_TEXT_CHARS / 4).slice(0, LONG_TEXT_CHARS);
    it.each([
        ['plain text of the threshold length', plain],
        ['a surrogate pair across a part edge', at(plain, PART - 1, '\u{1F600}')],
        ['a lone surrogate at a part edge', at(plain, PART - 1, '\ud800')],
        ['escapes across part edges', at(at(at(plain, PART - 1, '"\\'), 2 * PART - 1, '\n\u2028'), 3 * PART - 1, '\u0001é')],
        ['a longer text beside other arguments', plain + 'ü'.repeat(PART * 3 + 7)],
    ])('writes a long text as JSON.stringify does: %s', async (_name, text) => {
        const args = { bookId: 'b', text, after: 1 };
        expect(await (await argumentsBlob(args)).text()).toBe(JSON.stringify(args));
    });
});

describe('answers that carry a picture', () => {
    const record = (imageData: string) =>
        `{"node_id":"n","goals":"say \\"image_data\\":[1] {[","allies":null,"image_data":${imageData},"image_metadata":"{\\"prompt\\":\\"p\\"}"}`;

    it.each([
        ['compact bytes', record('[0,255,16]'), [0, 255, 16]],
        ['no bytes', record('[]'), []],
        ['no picture', record('null'), null],
        ['spaced bytes', record('[ 0 , 255 ]'), [0, 255]],
    ])('reads %s into a Uint8Array and the rest as JSON', async (_name, text, bytes) => {
        const read = await readRecordWithBytes<Record<string, unknown>>(utf8(text), 'image_data');
        expect(read).toEqual({
            node_id: 'n',
            goals: 'say "image_data":[1] {[',
            allies: null,
            image_data: bytes === null ? null : new Uint8Array(bytes),
            image_metadata: '{"prompt":"p"}',
        });
    });

    it('reads many bytes, a member of the same name deeper down left alone', async () => {
        const text = `{"inner":{"image_data":[1,2]},"image_data":[${Array.from(every).join(',')}]}`;
        const read = await readRecordWithBytes<{ inner: unknown; image_data: Uint8Array }>(utf8(text), 'image_data');
        expect(read.inner).toEqual({ image_data: [1, 2] });
        expect(read.image_data).toEqual(every);
    });

    it('answers null for no record and fails as JSON.parse does on broken text', async () => {
        await expect(readRecordWithBytes(utf8('null'), 'image_data')).resolves.toBeNull();
        for (const broken of [record('[07]'), record('[1,2,]'), record('[1,2'), '{"image_data":[1]'])
            await expect(readRecordWithBytes(utf8(broken), 'image_data')).rejects.toThrow(SyntaxError);
    });
});

describe('answers that are bytes', () => {
    it.each([
        ['the compact form', JSON.stringify(Array.from(every))],
        ['no bytes', '[]'],
        ['white space around and inside', ' [0, 255,\n7] '],
        ['a value over 255, read as JSON reads it and wrapped', '[256,1]'],
    ])('reads %s as JSON.parse and Uint8Array.from do', async (_name, text) => {
        expect(await readBytes(utf8(text))).toEqual(Uint8Array.from(JSON.parse(text) as number[]));
    });

    it.each([['{"length":3}'], ['null'], ['[1,2'], ['[1,2]x']])('refuses %s', async (text) => {
        await expect(readBytes(utf8(text))).rejects.toThrow();
    });
});
