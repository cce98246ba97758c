// Pictures cross the bridge as JSON arrays of byte values: a 5 MiB portrait is about 18 MB of text and
// five million numbers. The browser's own JSON.stringify and JSON.parse take seconds over such an array,
// and a string that large is slow to hand to a request, so a call that carries a picture goes as a Blob
// of JSON text written from a Uint8Array, and an answer that carries one comes as the bytes of its JSON
// text, read into a Uint8Array; both a slice per task, so the page keeps answering. A long text (an
// imported manuscript) goes the same way, written a slice at a time: handing a request a string of a
// megabyte holds the page for over 100 ms. Every other value still goes through the browser's JSON.

/** A task gives the page back its turn after this long. */
export const SLICE_MS = 8;
/** Bytes of a picture written into one Blob part: making a Blob copies its bytes, a few ms for this many. */
const PART_BYTES = 64 * 1024;

/** A text argument this long or longer is written into the call's Blob a slice at a time. */
export const LONG_TEXT_CHARS = 256 * 1024;
/** Characters of a long text written into one Blob part. */
const PART_CHARS = 64 * 1024;

/** Lets the page paint and answer input before the next slice. */
export function yieldToPage(): Promise<void> {
    return new Promise((resolve) => setTimeout(resolve, 0));
}

/** Work in slices: `due()` holds once the current slice has run its time; `next()` yields and starts another. */
function slices() {
    let started = performance.now();
    return {
        due: () => performance.now() - started > SLICE_MS,
        next: async () => {
            await yieldToPage();
            started = performance.now();
        },
    };
}

const COMMA = 0x2c;
const COLON = 0x3a;
const ZERO = 0x30;
const NINE = 0x39;
const OPEN = 0x5b;
const CLOSE = 0x5d;
const OPEN_OBJECT = 0x7b;
const CLOSE_OBJECT = 0x7d;
const QUOTE = 0x22;
const BACKSLASH = 0x5c;

/** The compact JSON array of the bytes ("[0,255,16]") as Blob parts, as JSON.stringify writes the same numbers. */
async function byteArrayParts(bytes: Uint8Array): Promise<Blob[]> {
    const parts: Blob[] = [];
    const work = slices();
    // At most "255," per byte, plus the brackets.
    const out = new Uint8Array(Math.min(bytes.length, PART_BYTES) * 4 + 2);
    let at = 0;
    out[at++] = OPEN;
    for (let start = 0; start < bytes.length; start += PART_BYTES) {
        const end = Math.min(start + PART_BYTES, bytes.length);
        for (let i = start; i < end; i++) {
            if (i > 0) out[at++] = COMMA;
            const value = bytes[i]!;
            if (value >= 100) {
                out[at++] = ZERO + ((value / 100) | 0);
                out[at++] = ZERO + (((value / 10) | 0) % 10);
            } else if (value >= 10) {
                out[at++] = ZERO + ((value / 10) | 0);
            }
            out[at++] = ZERO + (value % 10);
        }
        if (end === bytes.length) out[at++] = CLOSE;
        // The Blob keeps a copy, so the buffer is written again for the next part.
        parts.push(new Blob([out.subarray(0, at)]));
        at = 0;
        if (end < bytes.length && work.due()) await work.next();
    }
    if (bytes.length === 0) parts.push(new Blob(['[]']));
    return parts;
}

/** Bytes a command takes as base64 text: written into the call's Blob as a JSON string, a slice at a time. */
export class Base64Bytes {
    constructor(readonly bytes: Uint8Array) {}
}

const BASE64 = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const PAD = 0x3d;

/** The JSON string of the bytes' standard base64, quotes included, as Blob parts. */
async function base64StringParts(bytes: Uint8Array): Promise<Blob[]> {
    const parts: Blob[] = [new Blob(['"'])];
    const work = slices();
    // A multiple of 3, so the parts' encodings join without padding in between.
    const step = 3 * Math.floor(PART_BYTES / 3);
    const out = new Uint8Array((step / 3) * 4);
    for (let start = 0; start < bytes.length; start += step) {
        const end = Math.min(start + step, bytes.length);
        let at = 0;
        let i = start;
        for (; i + 2 < end; i += 3) {
            const triple = (bytes[i]! << 16) | (bytes[i + 1]! << 8) | bytes[i + 2]!;
            out[at++] = BASE64[triple >> 18]!;
            out[at++] = BASE64[(triple >> 12) & 63]!;
            out[at++] = BASE64[(triple >> 6) & 63]!;
            out[at++] = BASE64[triple & 63]!;
        }
        if (i < end) {
            const rest = end - i;
            const triple = (bytes[i]! << 16) | (rest === 2 ? bytes[i + 1]! << 8 : 0);
            out[at++] = BASE64[triple >> 18]!;
            out[at++] = BASE64[(triple >> 12) & 63]!;
            out[at++] = rest === 2 ? BASE64[(triple >> 6) & 63]! : PAD;
            out[at++] = PAD;
        }
        parts.push(new Blob([out.subarray(0, at)]));
        if (end < bytes.length && work.due()) await work.next();
    }
    parts.push(new Blob(['"']));
    return parts;
}

const isLongText = (value: unknown): value is string => typeof value === 'string' && value.length >= LONG_TEXT_CHARS;

/** The JSON string of a long text, quotes included, as Blob parts, as JSON.stringify writes it. */
async function longTextParts(text: string): Promise<Blob[]> {
    const parts: Blob[] = [];
    const work = slices();
    for (let start = 0; start < text.length; ) {
        let end = Math.min(start + PART_CHARS, text.length);
        // A surrogate pair stays in one part: apart, JSON.stringify would write each half as an escape.
        const last = text.charCodeAt(end - 1);
        if (end < text.length && last >= 0xd800 && last <= 0xdbff) end += 1;
        const json = JSON.stringify(text.slice(start, end));
        // Only the first part keeps its opening quote and only the last its closing one.
        parts.push(new Blob([json.slice(start === 0 ? 0 : 1, end === text.length ? json.length : -1)]));
        start = end;
        if (start < text.length && work.due()) await work.next();
    }
    return parts;
}

/** True when some argument is bytes or a long text: such arguments go to the bridge as a Blob made here. */
export function goesAsBlob(args: object): boolean {
    return Object.values(args).some(
        (value) => value instanceof Uint8Array || value instanceof Base64Bytes || isLongText(value),
    );
}

/**
 * The JSON text of a command's arguments as a Blob, as JSON.stringify would write them with every
 * Uint8Array an array of numbers and every Base64Bytes its base64 text (long texts a slice at a time); keys whose value JSON leaves
 * out (undefined, functions) are left out.
 */
export async function argumentsBlob(args: object): Promise<Blob> {
    const parts: BlobPart[] = [];
    for (const [key, value] of Object.entries(args)) {
        const name = `${parts.length > 0 ? ',' : '{'}${JSON.stringify(key)}:`;
        if (value instanceof Uint8Array) {
            parts.push(name, ...(await byteArrayParts(value)));
        } else if (value instanceof Base64Bytes) {
            parts.push(name, ...(await base64StringParts(value.bytes)));
        } else if (isLongText(value)) {
            parts.push(name, ...(await longTextParts(value)));
        } else {
            const text = JSON.stringify(value) as string | undefined;
            if (text !== undefined) parts.push(name + text);
        }
    }
    parts.push(parts.length > 0 ? '}' : '{}');
    return new Blob(parts, { type: 'application/json' });
}

/**
 * Reads a compact array of byte values starting at `from` (its "["). Answers the bytes and the place
 * just past the "]", or null when the text holds anything else there (white space, a sign, a fraction,
 * a leading zero, a value over 255): the caller then reads it the slow way, which gives JSON's answer.
 */
async function readByteArray(text: Uint8Array, from: number): Promise<{ bytes: Uint8Array<ArrayBuffer>; end: number } | null> {
    if (text[from] !== OPEN) return null;
    let at = from + 1;
    if (text[at] === CLOSE) return { bytes: new Uint8Array(0), end: at + 1 };
    // Each value takes at least two characters ("0,"), so this holds them all; the part never written
    // is never touched, so it costs no memory, and the bytes are answered as a view without a copy.
    const bytes = new Uint8Array(Math.ceil((text.length - at) / 2));
    let count = 0;
    const work = slices();
    for (;;) {
        let value = 0;
        let digits = 0;
        let code = text[at] ?? 0;
        while (code >= ZERO && code <= NINE) {
            if (digits === 1 && value === 0) return null;
            value = value * 10 + (code - ZERO);
            digits += 1;
            code = text[++at] ?? 0;
        }
        if (digits === 0 || value > 255) return null;
        bytes[count++] = value;
        at += 1;
        if (code === CLOSE) return { bytes: bytes.subarray(0, count), end: at };
        if (code !== COMMA) return null;
        if ((count & 0xffff) === 0 && work.due()) await work.next();
    }
}

/** The place just past the string that opens at `from`. */
function stringEnd(text: Uint8Array, from: number): number {
    let at = from + 1;
    while (at < text.length) {
        const code = text[at]!;
        at += code === BACKSLASH ? 2 : 1;
        if (code === QUOTE) return at;
    }
    return text.length;
}

function skipWhitespace(text: Uint8Array, from: number): number {
    let at = from;
    while (text[at] === 0x20 || text[at] === 0x09 || text[at] === 0x0a || text[at] === 0x0d) at++;
    return at;
}

/** Where the value of the top-level object's member `key` starts, or -1. */
function memberValueAt(text: Uint8Array, key: string): number {
    const quoted = new TextEncoder().encode(JSON.stringify(key));
    let depth = 0;
    for (let at = 0; at < text.length; at++) {
        const code = text[at];
        if (code === QUOTE) {
            const end = stringEnd(text, at);
            if (depth === 1 && end - at === quoted.length && quoted.every((c, i) => text[at + i] === c)) {
                const colon = skipWhitespace(text, end);
                if (text[colon] === COLON) return skipWhitespace(text, colon + 1);
            }
            at = end - 1;
        } else if (code === OPEN || code === OPEN_OBJECT) {
            depth++;
        } else if (code === CLOSE || code === CLOSE_OBJECT) {
            depth--;
        }
    }
    return -1;
}

/**
 * Reads a command's answer that is an array of byte values (a file's contents), given as the bytes of
 * its JSON text, into a Uint8Array. Throws as JSON.parse does for text that is not JSON, and for an
 * answer that is not an array.
 */
export async function readBytes(text: Uint8Array): Promise<Uint8Array> {
    const fast = await readByteArray(text, skipWhitespace(text, 0));
    if (fast && skipWhitespace(text, fast.end) === text.length) return fast.bytes;
    const values = JSON.parse(new TextDecoder().decode(text)) as unknown;
    if (!Array.isArray(values)) throw new Error('The answer holds no bytes');
    return Uint8Array.from(values as number[]);
}

/**
 * Reads a command's answer, given as the bytes of its JSON text: one record (or null) whose member `key`
 * is an array of byte values, which arrives as a Uint8Array; the rest of the record is read by
 * JSON.parse. Throws as JSON.parse does for text that is not JSON.
 */
export async function readRecordWithBytes<T>(text: Uint8Array, key: string): Promise<T> {
    const utf8 = new TextDecoder();
    const at = memberValueAt(text, key);
    const fast = at >= 0 ? await readByteArray(text, at) : null;
    if (fast) {
        const rest = `${utf8.decode(text.subarray(0, at))}null${utf8.decode(text.subarray(fast.end))}`;
        const record = JSON.parse(rest) as Record<string, unknown>;
        record[key] = fast.bytes;
        return record as T;
    }
    // Anything but the compact form our backend writes: the browser's reading, then the bytes copied.
    const record = JSON.parse(utf8.decode(text)) as unknown;
    const values = record && typeof record === 'object' ? (record as Record<string, unknown>)[key] : undefined;
    if (Array.isArray(values)) (record as Record<string, unknown>)[key] = Uint8Array.from(values as number[]);
    return record as T;
}
