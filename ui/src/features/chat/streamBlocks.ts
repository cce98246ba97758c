// A streaming reply split into its finished blocks and the block still growing, so that only the
// growing one is rendered again as pieces arrive. Blocks end at blank lines outside code fences.

/** The text in blocks; every block but the last is finished. One pass over the text. */
export function splitBlocks(text: string): string[] {
    const blocks: string[] = [];
    let start = 0;
    let inFence = false;
    let lineStart = 0;
    while (lineStart <= text.length) {
        const newline = text.indexOf('\n', lineStart);
        const lineEnd = newline < 0 ? text.length : newline;
        const line = text.slice(lineStart, lineEnd);
        if (line.trimStart().startsWith('```')) inFence = !inFence;
        else if (!inFence && line.trim() === '' && lineStart > start) {
            blocks.push(text.slice(start, lineStart));
            start = lineEnd + 1;
        }
        if (newline < 0) break;
        lineStart = newline + 1;
    }
    blocks.push(text.slice(Math.min(start, text.length)));
    return blocks;
}
