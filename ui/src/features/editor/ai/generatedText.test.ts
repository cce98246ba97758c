import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { bareEditor } from '../../../test/bareEditor';
import { GeneratedText } from './generatedText';

let editors: ReturnType<typeof bareEditor>[] = [];
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
    for (const editor of editors) editor.destroy();
    editors = [];
    vi.useRealTimers();
});

/** Streams the pieces into "<p>Start. End.</p>" after "Start. " (position 9, inside its section), a frame after each or all in one. */
function stream(pieces: string[], oneFrame: boolean) {
    const editor = bareEditor('<p>Start. End.</p>');
    editors.push(editor);
    const generated = new GeneratedText(editor, 9, 'cursor-at-end');
    for (const piece of pieces) {
        generated.insert(piece);
        if (!oneFrame) vi.advanceTimersByTime(200);
    }
    generated.stop();
    const range = editor.state.doc.textBetween(generated.from, generated.to, '|', '/');
    return { html: editor.getHTML(), range, text: generated.text, cursor: editor.state.selection.from === generated.to };
}

describe('generated text', () => {
    it.each([
        [['She', ' ran', '.'], 'Start. She ran.End.', 'She ran.'],
        [['One\n', '\nTwo'], 'Start. One|TwoEnd.', 'One|Two'],
        [['a\n', 'b'], 'Start. a/bEnd.', 'a/b'],
        [['Hi ', '<b>bold</b>', ' end'], 'Start. Hi bold endEnd.', 'Hi bold end'],
        [['x', '<img src=x onerror="alert(1)">', 'y'], 'Start. xyEnd.', 'xy'],
    ])('%j lands the same whether its pieces share a frame or not', (pieces, text, range) => {
        const apart = stream(pieces, false);
        const together = stream(pieces, true);
        expect(together).toEqual(apart);
        expect(apart.range).toBe(range);
        expect(apart.text).toBe(pieces.join(''));
        expect(apart.cursor).toBe(true);
        const editor = bareEditor(apart.html);
        editors.push(editor);
        expect(editor.state.doc.textBetween(0, editor.state.doc.content.size, '|', '/')).toBe(text);
    });

    it('streamed at the end of the text, between blocks, stays one new paragraph', () => {
        const editor = bareEditor('<p>Start. End.</p>');
        editors.push(editor);
        const generated = new GeneratedText(editor, editor.state.doc.content.size, 'cursor-at-end');
        for (const piece of ['She', ' ran', '.']) {
            generated.insert(piece);
            vi.advanceTimersByTime(200);
        }
        generated.stop();
        expect(editor.getHTML()).toBe('<p>Start. End.</p><p><span class="bg-purple-500/20 border-b-2 border-purple-500">She ran.</span></p>');
    });

    it('puts pieces that wait for a frame after what the author typed meanwhile', () => {
        const editor = bareEditor('<p>Start. End.</p>');
        editors.push(editor);
        const generated = new GeneratedText(editor, 9, 'cursor-at-end');
        generated.insert('She');
        generated.insert(' ran.');
        // The author types at the start before the frame comes.
        editor.commands.insertContentAt(2, 'Yes. ');
        vi.advanceTimersByTime(200);
        generated.insert(' Fast.');
        generated.stop();
        expect(editor.state.doc.textContent).toBe('Yes. Start. She ran. Fast.End.');
        expect(editor.state.doc.textBetween(generated.from, generated.to)).toBe('She ran. Fast.');
    });
});
