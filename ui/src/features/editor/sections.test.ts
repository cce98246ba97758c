import { Editor } from '@tiptap/core';
import { TextSelection } from '@tiptap/pm/state';
import StarterKit from '@tiptap/starter-kit';
import { afterEach, describe, expect, it } from 'vitest';

import { bareEditor } from '../../test/bareEditor';
import { GeneratedText } from './ai/generatedText';
import { documentHtml, parseDocument, replaceDocument } from './documentState';
import { searchHighlightKey } from './extensions/searchHighlight';
import { SECTION_BLOCKS } from './extensions/sections';
import { countDocWords, countHtmlWords } from './wordCount';

let editors: Editor[] = [];
function make(html: string) {
    const editor = bareEditor('');
    editors.push(editor);
    replaceDocument(editor, parseDocument(editor, html));
    return editor;
}
afterEach(() => {
    for (const editor of editors) editor.destroy();
    editors = [];
});

const paragraphs = (count: number, from = 0) =>
    Array.from({ length: count }, (_, index) => `<p>p${from + index}</p>`).join('');

/** Blocks per section, in order. */
function sizes(editor: ReturnType<typeof bareEditor>): number[] {
    const counts: number[] = [];
    editor.state.doc.forEach((section) => counts.push(section.childCount));
    return counts;
}

/** The kinds of the two blocks at each section edge. */
function edges(editor: Editor): string[] {
    const { doc } = editor.state;
    const found: string[] = [];
    for (let index = 1; index < doc.childCount; index++) {
        found.push(`${doc.child(index - 1).lastChild!.type.name}|${doc.child(index).firstChild!.type.name}`);
    }
    return found;
}
const betweenParagraphs = (editor: Editor) => edges(editor).every((edge) => edge === 'paragraph|paragraph');

/** The position in the sections of position `flat` of the same text without sections. */
function sectionedPos(editor: Editor, flat: number): number {
    let before = 0;
    let pos = 0;
    let found = -1;
    editor.state.doc.forEach((section) => {
        if (found < 0 && flat < before + section.content.size) found = pos + 1 + flat - before;
        before += section.content.size;
        pos += section.nodeSize;
    });
    return found;
}

/** Where the text `text` starts (inside its text block). */
function at(editor: Editor, text: string, offset = 0): number {
    let found = -1;
    editor.state.doc.descendants((node, pos) => {
        if (found >= 0) return false;
        const index = node.isText ? (node.text ?? '').indexOf(text) : -1;
        if (index >= 0) found = pos + index + offset;
        return true;
    });
    if (found < 0) throw new Error(`no ${text}`);
    return found;
}

function press(editor: Editor, key: string) {
    editor.view.dom.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
}

describe('sections', () => {
    // Long enough for several sections, with blocks of every kind at their edges.
    const long = [
        '<h2>Chapter</h2>' + paragraphs(48) + '<ul><li><p>a</p></li><li><p>b</p></li></ul>' + paragraphs(60, 48),
        paragraphs(49) + '<blockquote><p>quoted</p><p>more</p></blockquote><hr>' + paragraphs(120, 49),
        '<p>one <strong>bold</strong> and <em>slanted</em></p>' + paragraphs(230),
    ];
    it.each([
        ['empty', '', '<p></p>'],
        ['one paragraph', '<p>Hello</p>', '<p>Hello</p>'],
        ['a section element read as its blocks', '<section class="editor-section"><p>a</p></section><p>b</p>', '<p>a</p><p>b</p>'],
        ...long.map((html, index) => [`long document ${index}`, html, html]),
    ])('%s: stored HTML, getHTML and the word count are those of the blocks alone', (_name, stored, written) => {
        const editor = make(stored);
        expect(documentHtml(editor.state.doc)).toBe(written);
        expect(editor.getHTML()).toBe(written);
        expect(editor.getHTML()).not.toContain('section');
        expect(countDocWords(editor.state.doc)).toBe(countHtmlWords(written));
        expect(betweenParagraphs(editor)).toBe(true);
        for (const size of sizes(editor)) expect(size).toBeLessThanOrEqual(2 * SECTION_BLOCKS);
    });

    it.each([
        ['paragraphs only', paragraphs(230), [50, 50, 50, 50, 30]],
        ['a list where the edge would be', paragraphs(49) + '<ul><li><p>a</p></li></ul>' + paragraphs(60, 49), [51, 59]],
        ['a heading after the 50th paragraph', paragraphs(50) + '<h2>x</h2>' + paragraphs(60, 50), [49, 62]],
        ['no two paragraphs side by side', '<h2>x</h2><p>y</p>'.repeat(120), [240]],
    ])('cuts sections between two paragraphs only: %s', (_name, stored, expected) => {
        const editor = make(stored);
        expect(sizes(editor)).toEqual(expected);
        expect(betweenParagraphs(editor)).toBe(true);
        expect(documentHtml(editor.state.doc)).toBe(stored);
    });

    it('copies the blocks across a section edge without the sections, and pastes them back as they were', () => {
        const editor = make(paragraphs(120));
        const from = at(editor, 'p48', 1);
        const to = at(editor, 'p51', 2);
        const copied = editor.view.serializeForClipboard(editor.state.doc.slice(from, to));
        expect(copied.dom.innerHTML).not.toContain('section');
        expect(copied.dom.querySelectorAll('p')).toHaveLength(4);
        expect(copied.slice.openStart).toBe(1);
        expect(copied.slice.content.firstChild!.type.name).toBe('paragraph');
        editor.view.dispatch(editor.state.tr.setSelection(TextSelection.create(editor.state.doc, at(editor, 'p10', 2))));
        editor.view.dispatch(editor.state.tr.replaceSelection(copied.slice));
        expect(documentHtml(editor.state.doc)).toContain('<p>p9</p><p>p148</p><p>p49</p><p>p50</p><p>p50</p><p>p11</p>');
    });

    it.each([
        ['Backspace at the start of a section joins the paragraphs', 'Backspace', 'p50', 0, '<p>p49p50</p>'],
        ['Delete at the end of a section joins the paragraphs', 'Delete', 'p49', 3, '<p>p49p50</p>'],
        ['Backspace inside a section is untouched', 'Backspace', 'p20', 0, '<p>p19p20</p>'],
    ])('%s, and undo puts the text and its sections back', (_name, key, text, offset, joined) => {
        const stored = paragraphs(150);
        const editor = make(stored);
        const before = sizes(editor);
        editor.commands.setTextSelection(at(editor, text, offset));
        press(editor, key);
        const html = documentHtml(editor.state.doc);
        expect(html).toContain(joined);
        expect(html.match(/<p>/g)).toHaveLength(149);
        expect(sizes(editor).reduce((a, b) => a + b)).toBe(149);
        editor.commands.undo();
        expect(documentHtml(editor.state.doc)).toBe(stored);
        expect(sizes(editor)).toEqual(before);
    });

    // The same keys in the same places of a text without sections are the reference: Backspace at the
    // start and Delete at the end of the blocks around where an edge would lie (after 50 blocks), and
    // at the edges the sections have.
    const flatEditor = (html: string) => {
        const element = document.createElement('div');
        document.body.append(element);
        const flat = new Editor({ element, extensions: [StarterKit.configure({ link: false })], content: html });
        editors.push(flat);
        return flat;
    };
    /** The first and the last cursor position of each top-level block, in a document without sections. */
    const blockEnds = (doc: Editor['state']['doc']): [number, number][] => {
        const ends: [number, number][] = [];
        doc.forEach((block, offset) => {
            const end = offset + block.nodeSize - 1;
            ends.push([TextSelection.near(doc.resolve(offset + 1)).from, TextSelection.near(doc.resolve(end), -1).from]);
        });
        return ends;
    };
    it('Backspace at the start and Delete at the end of the blocks around other kinds and section edges act as without sections', () => {
        // Blocks of every kind, some where a section edge would fall without the rule that edges lie
        // between two paragraphs only, some inside a section.
        const kinds = [
            '<ul><li><p>x</p></li><li><p>y</p></li></ul>',
            '<ul><li><p>x</p><ul><li><p>y</p></li></ul></li></ul>',
            '<ol><li><p>x</p></li></ol>',
            '<blockquote><p>x</p><p>y</p></blockquote>',
            '<h2>x</h2>',
            '<p></p>',
            '<hr>',
            '<pre><code>x</code></pre>',
        ];
        let stored = '';
        for (const [index, kind] of kinds.entries()) stored += paragraphs(index % 2 ? 49 : 24, index * 100) + kind;
        stored += paragraphs(30, 900);
        const sectioned = make(stored);
        const flat = flatEditor(stored);
        expect(sizes(sectioned).length).toBeGreaterThan(4);
        const ends = blockEnds(flat.state.doc);
        // The blocks next to a block that is not a paragraph or to a section edge (not the runs of
        // paragraphs between them, which add nothing but time).
        const near = new Set<number>();
        flat.state.doc.forEach((block, _offset, index) => {
            if (block.type.name === 'paragraph' && block.textContent) return;
            near.add(index - 1).add(index).add(index + 1);
        });
        let first = 0;
        for (const size of sizes(sectioned).slice(0, -1)) {
            first += size;
            near.add(first - 1).add(first);
        }
        for (const at of near) {
            const [start, end] = ends[at]!;
            for (const [key, place] of [['Backspace', start], ['Delete', end]] as const) {
                for (const editor of [sectioned, flat]) {
                    editor.commands.setTextSelection(editor === sectioned ? sectionedPos(sectioned, place) : place);
                    press(editor, key);
                }
                expect(documentHtml(sectioned.state.doc), `${key} in block ${at}`).toBe(flat.getHTML());
                expect(betweenParagraphs(sectioned)).toBe(true);
                for (const editor of [sectioned, flat]) editor.commands.undo();
                expect(documentHtml(sectioned.state.doc)).toBe(stored);
            }
        }
    });

    it.each([
        ['bullet list', (e: ReturnType<typeof bareEditor>) => e.commands.toggleBulletList(), '<ul><li><p>p48</p></li>'],
        ['ordered list', (e: ReturnType<typeof bareEditor>) => e.commands.toggleOrderedList(), '<ol><li><p>p48</p></li>'],
        ['block quote', (e: ReturnType<typeof bareEditor>) => e.commands.toggleBlockquote(), '<blockquote><p>p48</p>'],
    ])('wraps a selection across a section edge in a %s, and undoes it', (_name, wrap, opening) => {
        const stored = paragraphs(150);
        const editor = make(stored);
        editor.commands.setTextSelection({ from: at(editor, 'p48', 1), to: at(editor, 'p52', 1) });
        expect(wrap(editor)).toBe(true);
        const html = documentHtml(editor.state.doc);
        expect(html).toContain(opening);
        // One wrapper holds all five paragraphs.
        expect(html.match(/<(ul|ol|blockquote)>/g)).toHaveLength(1);
        expect(html).toMatch(/p52<\/p>(<\/li>)?<\/(ul|ol|blockquote)><p>p53<\/p>/);
        editor.commands.undo();
        expect(documentHtml(editor.state.doc)).toBe(stored);
    });

    it.each([
        ['a heading', (e: Editor) => e.commands.toggleHeading({ level: 1 })],
        ['a list', (e: Editor) => e.commands.toggleBulletList()],
        ['a block quote', (e: Editor) => e.commands.toggleBlockquote()],
        ['a rule', (e: Editor) => e.commands.setHorizontalRule()],
    ])('moves a section edge where its paragraph becomes %s, as without sections, and back on undo', (_name, edit) => {
        const stored = paragraphs(150);
        for (const [text, offset] of [['p50', 0], ['p49', 3]] as const) {
            const sectioned = make(stored);
            const flat = flatEditor(stored);
            for (const editor of [sectioned, flat]) {
                editor.commands.setTextSelection(at(editor, text, offset));
                expect(edit(editor)).toBe(true);
            }
            expect(documentHtml(sectioned.state.doc), text).toBe(flat.getHTML());
            expect(betweenParagraphs(sectioned)).toBe(true);
            sectioned.commands.undo();
            expect(documentHtml(sectioned.state.doc)).toBe(stored);
            expect(betweenParagraphs(sectioned)).toBe(true);
        }
    });

    it('leaves the text and the undo history as they were when a command across an edge cannot act', () => {
        const stored = paragraphs(150);
        const editor = make(stored);
        editor.commands.setTextSelection({ from: at(editor, 'p48', 1), to: at(editor, 'p52', 1) });
        const before = editor.state.doc;
        // Paragraphs at the top level have nothing to be lifted out of.
        expect(editor.can().lift('paragraph')).toBe(false);
        expect(editor.commands.lift('paragraph')).toBe(false);
        expect(editor.can().toggleBulletList()).toBe(true);
        expect(editor.state.doc).toBe(before);
        expect(editor.can().undo()).toBe(false);
    });

    it('regroups as the text grows and shrinks without entering the undo history', () => {
        const editor = make(paragraphs(80));
        expect(sizes(editor)).toEqual([50, 30]);
        // Ten blocks left: too few for a section of their own.
        editor.commands.setTextSelection({ from: at(editor, 'p58', 3), to: at(editor, 'p78', 3) });
        editor.commands.deleteSelection();
        expect(sizes(editor)).toEqual([60]);
        // A long paste cuts the section again.
        editor.commands.setTextSelection(at(editor, 'p10', 3));
        editor.commands.insertContent(paragraphs(200, 1000));
        const grown = sizes(editor);
        expect(grown.every((size) => size >= SECTION_BLOCKS / 2 && size <= 2 * SECTION_BLOCKS)).toBe(true);
        expect(grown.reduce((a, b) => a + b)).toBe(documentHtml(editor.state.doc).match(/<p>/g)!.length);
        expect(grown.length).toBeGreaterThan(3);
        // Undo takes back the paste and then the deletion, with no step for the regrouping between.
        editor.commands.undo();
        expect(documentHtml(editor.state.doc)).toContain('<p>p58</p><p>p79</p>');
        editor.commands.undo();
        expect(documentHtml(editor.state.doc)).toBe(paragraphs(80));
        expect(editor.can().undo()).toBe(false);
        // Deleting most of the text leaves no section below its least size beside another.
        editor.commands.setTextSelection({ from: at(editor, 'p3', 1), to: at(editor, 'p78', 1) });
        editor.commands.deleteSelection();
        expect(sizes(editor)).toEqual([5]);
    });

    it('takes a rewrite of text across a section edge, and puts the text back on Discard', () => {
        const stored = paragraphs(150);
        const editor = make(stored);
        const before = editor.state.doc;
        // As the rewrite does: the selection goes, the generated text streams in where it began.
        const from = at(editor, 'p48', 1);
        editor.chain().deleteRange({ from, to: at(editor, 'p52', 1) }).run();
        const generated = new GeneratedText(editor, from, 'select-range');
        for (const piece of ['One', '\n', '\nTwo']) generated.insert(piece);
        generated.stop();
        expect(documentHtml(editor.state.doc)).toContain(
            '<p>p47</p><p>p<span class="bg-purple-500/20 border-b-2 border-purple-500">One</span></p>' +
                '<p><span class="bg-purple-500/20 border-b-2 border-purple-500">Two</span>52</p><p>p53</p>',
        );
        expect(editor.state.doc.textBetween(generated.from, generated.to, '|')).toBe('One|Two');
        expect(betweenParagraphs(editor)).toBe(true);
        // Discard puts the document from before back in one step.
        editor.view.dispatch(editor.state.tr.replaceWith(0, editor.state.doc.content.size, before.content));
        expect(documentHtml(editor.state.doc)).toBe(stored);
        expect(betweenParagraphs(editor)).toBe(true);
    });

    it.each([
        ['forward, into a paragraph', 'p120', 2],
        ['back, to the start of a paragraph', 'p10', 0],
    ])('moves text dragged across a section edge %s as without sections', (_name, target, offset) => {
        const stored = paragraphs(150);
        const sectioned = make(stored);
        const flat = flatEditor(stored);
        for (const editor of [sectioned, flat]) {
            editor.commands.setTextSelection({ from: at(editor, 'p47', 1), to: at(editor, 'p53', 2) });
            // What a drop does with the dragged slice, which is the one the clipboard gets.
            const { slice } = editor.view.serializeForClipboard(editor.state.selection.content());
            const tr = editor.state.tr.deleteSelection();
            const pos = tr.mapping.map(at(editor, target, offset));
            editor.view.dispatch(tr.replaceRange(pos, pos, slice));
        }
        expect(documentHtml(sectioned.state.doc)).toBe(flat.getHTML());
        expect(documentHtml(sectioned.state.doc)).not.toBe(stored);
        expect(betweenParagraphs(sectioned)).toBe(true);
    });

    it('groups text set whole, as the recovery copy is, into sections', () => {
        const editor = make(paragraphs(10));
        const text = paragraphs(49) + '<h2>x</h2>' + paragraphs(200, 49);
        editor.commands.setContent(text, { emitUpdate: true });
        expect(documentHtml(editor.state.doc)).toBe(text);
        expect(sizes(editor).length).toBeGreaterThan(3);
        expect(sizes(editor).every((size) => size >= SECTION_BLOCKS / 2 && size <= 2 * SECTION_BLOCKS)).toBe(true);
        expect(betweenParagraphs(editor)).toBe(true);
    });

    it('keeps a paragraph last, inside the last section', () => {
        const editor = make(paragraphs(75));
        editor.commands.setTextSelection(at(editor, 'p74', 1));
        editor.commands.toggleHeading({ level: 2 });
        expect(documentHtml(editor.state.doc).endsWith('<h2>p74</h2><p></p>')).toBe(true);
        expect(editor.state.doc.childCount).toBe(2);
        editor.commands.undo();
        expect(documentHtml(editor.state.doc)).toBe(paragraphs(75));
    });

    it('finds in every section, and follows an edit at a section edge', () => {
        const editor = make(paragraphs(130).replace(/<p>p(\d+)<\/p>/g, '<p>word $1 word</p>'));
        editor.view.dispatch(editor.state.tr.setMeta(searchHighlightKey, { term: 'word', span: null }));
        const count = () => searchHighlightKey.getState(editor.state)!.decorations.find().length;
        expect(count()).toBe(260);
        editor.commands.setTextSelection(at(editor, 'word 50', 0));
        press(editor, 'Backspace');
        editor.commands.insertContent(' word');
        expect(count()).toBe(261);
    });
});
