// A streaming reply split into its finished blocks and the block still growing, so that only the
// growing one is rendered again as pieces arrive. A block ends at a blank line outside a code fence,
// and only where what follows starts a new top-level block of its own: a line indented (the rest of
// a list item, indented code) or a list marker (the same list going on) stays with the block before,
// so each block renders as it does inside the whole reply. Blank lines at the end of the text wait
// for the next line before they count, so a block once finished never changes.

const SPACE = 32;
const TAB = 9;

/** The fence a line opens or closes: its character and length, or null (at most 3 spaces before it). */
function fenceOf(line: string): { char: string; length: number; rest: string } | null {
    let at = 0;
    while (at < 3 && line.charCodeAt(at) === SPACE) at++;
    const char = line[at];
    if (char !== '`' && char !== '~') return null;
    let end = at;
    while (line[end] === char) end++;
    if (end - at < 3) return null;
    return { char, length: end - at, rest: line.slice(end) };
}

function isBlank(line: string): boolean {
    return line.trim() === '';
}

/**
 * Whether a blank line followed by `next` may end a block: 'yes', 'no', or 'wait' while `next` is
 * too short to tell (it is the text's growing last line).
 */
function endsBlockBefore(next: string, complete: boolean): 'yes' | 'no' | 'wait' {
    if (next === '') return complete ? 'yes' : 'wait';
    const first = next.charCodeAt(0);
    if (first === SPACE || first === TAB) return 'no';
    const marker = next[0];
    if (marker === '-' || marker === '+' || marker === '*') {
        if (next.length === 1) return complete ? 'no' : 'wait';
        const after = next.charCodeAt(1);
        return after === SPACE || after === TAB ? 'no' : 'yes';
    }
    // An ordered list marker: one to nine digits, then "." or ")", then white space or the line's end.
    let digits = 0;
    while (digits < next.length && next.charCodeAt(digits) >= 48 && next.charCodeAt(digits) <= 57) digits++;
    if (digits === 0 || digits > 9) return 'yes';
    if (digits === next.length) return complete ? 'yes' : 'wait';
    const sign = next[digits];
    if (sign !== '.' && sign !== ')') return 'yes';
    if (digits + 1 === next.length) return complete ? 'no' : 'wait';
    const after = next.charCodeAt(digits + 1);
    return after === SPACE || after === TAB ? 'no' : 'yes';
}

/** Text whose blocks reach across blank lines in ways a line scan cannot follow: kept whole. */
function keptWhole(line: string): boolean {
    const trimmed = line.trimStart();
    if (line.length - trimmed.length > 3) return false;
    // Link reference definitions serve links anywhere in the reply; some raw HTML blocks run on
    // over blank lines.
    if (trimmed.startsWith('[') && trimmed.includes(']:')) return true;
    return /^<(?:script|pre|style|textarea|!|\?)/i.test(trimmed);
}

/** The text in blocks; every block but the last is finished. One pass over the text. */
export function splitBlocks(text: string): string[] {
    const blocks: string[] = [];
    let start = 0;
    let fence: { char: string; length: number } | null = null;
    let lineStart = 0;
    // The blank line that may end the current block, once the next line shows whether it does.
    let blankAt = -1;
    let blankEnd = -1;
    while (lineStart <= text.length) {
        const newline = text.indexOf('\n', lineStart);
        const complete = newline >= 0;
        const lineEnd = complete ? newline : text.length;
        const line = text.slice(lineStart, lineEnd);
        if (keptWhole(line)) return [text];
        if (fence) {
            const close = fenceOf(line);
            if (close && close.char === fence.char && close.length >= fence.length && isBlank(close.rest)) fence = null;
        } else if (isBlank(line)) {
            if (blankAt < 0 && lineStart > start) blankAt = lineStart;
            if (blankAt >= 0) blankEnd = complete ? lineEnd + 1 : text.length;
        } else {
            if (blankAt >= 0) {
                const verdict = endsBlockBefore(line, complete);
                if (verdict === 'wait') break;
                if (verdict === 'yes') {
                    blocks.push(text.slice(start, blankAt));
                    start = blankEnd;
                }
                blankAt = -1;
            }
            const open = fenceOf(line);
            if (open && !(open.char === '`' && open.rest.includes('`'))) fence = open;
        }
        if (!complete) break;
        lineStart = newline + 1;
    }
    blocks.push(text.slice(Math.min(start, text.length)));
    return blocks;
}
