import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

import { bareEditor } from '../../../test/bareEditor';
import { Selection } from '@tiptap/pm/state';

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

describe('a continuation joined to the text before it', () => {
    /** Streams `pieces` as a continuation at the end of `html`; the text after (`|` between blocks, `/` a line break). */
    function continueAfter(html: string, pieces: string[]) {
        const editor = bareEditor(html);
        editors.push(editor);
        const end = Selection.atEnd(editor.state.doc).from;
        const generated = new GeneratedText(editor, end, 'cursor-at-end', true);
        for (const piece of pieces) generated.insert(piece);
        generated.stop();
        return { paragraph: editor.state.doc.textBetween(0, editor.state.doc.content.size, '|', '/'), range: editor.state.doc.textBetween(generated.from, generated.to), text: generated.text };
    }

    it.each([
        ['twice.', ['The water came back'], 'twice. The water came back'],
        ['twice.', ['', 'The', ' water'], 'twice. The water'],
        ['twice. ', ['The water'], 'twice. The water'],
        ['twice.', [' The water'], 'twice. The water'],
        ['twice.', ['\nThe water'], 'twice./The water'],
        ['he said', [', smiling'], 'he said, smiling'],
        ['he said', ['… and left'], 'he said… and left'],
        ['he said', ['."'], 'he said."'],
        ['He said, "', ['Come in."'], 'He said, "Come in."'],
        ['"Come in', ['," he said.'], '"Come in," he said.'],
        ['"Come in', ['" he said.'], '"Come in" he said.'],
        ['twice.', ['"Come in."'], 'twice. "Come in."'],
        ['(as always', [') the sea'], '(as always) the sea'],
        ['the sea (', ['as always)'], 'the sea (as always)'],
        ['„Komm', ['“, sagte er.'], '„Komm“, sagte er.'],
        ['»Komm', ['«, sagte er.'], '»Komm«, sagte er.'],
        ['„Komm“', ['sagte er.'], '„Komm“ sagte er.'],
        ['« Viens', [' », dit-il.'], '« Viens », dit-il.'],
        ['"Come in," he said.', ['"Now."'], '"Come in," he said. "Now."'],
        ['Er kam zweimal.', ['Das Wasser'], 'Er kam zweimal. Das Wasser'],
        ['水が戻った。', ['二度目だ。'], '水が戻った。二度目だ。'],
        ['twice', ['水が'], 'twice水が'],
        ['a half—', ['hearted wave'], 'a half—hearted wave'],
        ['twice.', ['<b>The</b> water'], 'twice. The water'],
        ['twice.', ['<p>The water</p>'], 'twice. The water'],
    ])('%j then %j reads %j', (before, pieces, paragraph) => {
        const html = `<p>${before.replace(/</g, '&lt;')}</p>`;
        const result = continueAfter(html, pieces);
        expect(result.paragraph).toBe(paragraph);
        // The reply is kept as the model sent it; the space is part of the generated range.
        expect(result.text).toBe(pieces.join(''));
    });

    it('adds nothing at the start of a paragraph or after a line break, nor for a rewrite', () => {
        expect(continueAfter('<p></p>', ['The water']).paragraph).toBe('The water');
        expect(continueAfter('<p>one<br>', ['two']).paragraph).toBe('one/two');
        const editor = bareEditor('<p>twice.</p>');
        editors.push(editor);
        const rewrite = new GeneratedText(editor, Selection.atEnd(editor.state.doc).from, 'select-range');
        rewrite.insert('The');
        rewrite.stop();
        expect(editor.state.doc.textContent).toBe('twice.The');
    });
});
