// Models often start a continuation without the space that separates it from the sentence before,
// so "twice." and "The water came back" would meet as "twice.The water came back".

/** Scripts written without spaces between words: no space is added next to them. */
const UNSPACED = /[\p{Script=Han}\p{Script=Hiragana}\p{Script=Katakana}\p{Script=Thai}\u3000-\u303f\uff00-\uffef]/u;
/**
 * Double quotation marks. Languages use the same marks to open and to close ("…", “…”, „…“, »…«,
 * « … »), so whether one opens or closes is told by how many stand before it in the paragraph.
 */
const DOUBLE_QUOTE = /["“”„‟«»]/u;
/** Marks after which the next word follows at once: opening brackets and quotes, dashes, slashes. */
const OPENS = /[\p{Ps}\p{Pi}\p{Pd}¿¡/\\]/u;
/** Marks that stand at once after the word before: closing brackets and quotes, stops, commas, dashes. */
const CLOSES = /[\p{Pe}\p{Pf}\p{Pd}.,;:!?…%‰]/u;

/** The last character of `text` (a whole code point), or ''. */
function lastChar(text: string): string {
    return Array.from(text.slice(-2)).at(-1) ?? '';
}

/** Whether a quotation opened in `text` is still open at its end. */
function quoteOpen(text: string): boolean {
    let count = 0;
    for (const char of text) if (DOUBLE_QUOTE.test(char)) count++;
    return count % 2 === 1;
}

/**
 * Whether one space belongs between `before` (the paragraph's text up to the join) and `after` (what
 * comes after it): only when neither side has white space there and neither has a mark that needs none.
 */
export function needsJoiningSpace(before: string, after: string): boolean {
    const left = lastChar(before);
    const right = String.fromCodePoint(after.codePointAt(0) ?? 0);
    if (!left || !after) return false;
    if (/\s/u.test(left) || /\s/u.test(right)) return false;
    if (UNSPACED.test(left) || UNSPACED.test(right)) return false;
    // A quotation mark on the left that opened a quotation, or one on the right that closes it.
    if (DOUBLE_QUOTE.test(left)) return !quoteOpen(before) && !(DOUBLE_QUOTE.test(right) || CLOSES.test(right));
    if (DOUBLE_QUOTE.test(right)) return !quoteOpen(before) && !OPENS.test(left);
    return !OPENS.test(left) && !CLOSES.test(right);
}
