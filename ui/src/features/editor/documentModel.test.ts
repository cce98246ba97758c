import { Editor, type AnyExtension } from '@tiptap/core';
import { Placeholder } from '@tiptap/extensions';
import { EditorState, NodeSelection, TextSelection } from '@tiptap/pm/state';
import StarterKit from '@tiptap/starter-kit';
import { afterEach, describe, expect, it } from 'vitest';

import { bareEditor } from '../../test/bareEditor';
import { applySuggestion } from './applySuggestion';
import { documentHtml } from './documentState';
import { CurrentPlaceholder } from './extensions/currentPlaceholder';
import { MARGIN_BLOCKS, searchHighlightKey, SEARCH_MATCH_CLASS } from './extensions/searchHighlight';
import { countDocWords, countHtmlWords } from './wordCount';

let editors: ReturnType<typeof bareEditor>[] = [];
function make(html: string) {
    const editor = bareEditor(html);
    editors.push(editor);
    return editor;
}
afterEach(() => {
    for (const editor of editors) editor.destroy();
    editors = [];
});

function marked(editor: ReturnType<typeof bareEditor>): string[] {
    const set = searchHighlightKey.getState(editor.state)?.decorations;
    return (set?.find() ?? []).map((d) => editor.state.doc.textBetween(d.from, d.to));
}

describe('word count', () => {
    it.each([
        ['', 0],
        ['<p></p>', 0],
        ['<p>one two</p><p>three</p>', 3],
        ['<p>half<strong>bold</strong> word</p>', 2],
        ['<p><em>x</em>, <strong>y</strong>z</p>', 2],
        ['<h2>Title</h2><blockquote><p>quoted</p></blockquote><p>end</p>', 3],
        ['<p>line<br>break</p>', 2],
        ['<p>joined&nbsp;by no-break</p>', 2],
        ['<p>  spaced   out  </p>', 2],
        ['<p>a\u3000b\u2009c\u00a0d\te\u2028f\u0085g</p>', 6],
        ['<ul><li><p>a b</p></li><li><p>c</p></li></ul><hr><p>d</p>', 4],
    ])('%s has %i words in the document and in its saved HTML', (html, words) => {
        const editor = make(html);
        expect(countDocWords(editor.state.doc)).toBe(words);
        expect(countHtmlWords(editor.getHTML())).toBe(words);
    });

    it('counts the stored way: block boundaries separate words, inline tags and entities do not', () => {
        expect(countHtmlWords('<p>one two</p><p>three</p>')).toBe(3);
        expect(countHtmlWords('<p>a</p><p>b</p>')).toBe(2);
        expect(countHtmlWords('a<span class="x">b</span>c<BR/>d<param>e')).toBe(2);
        expect(countHtmlWords('<p>x&nbsp;y</p>')).toBe(1);
    });

    it('follows edits of one block in a long document', () => {
        const editor = make('<p>one two</p>'.repeat(500));
        expect(countDocWords(editor.state.doc)).toBe(1000);
        editor.commands.insertContentAt(3, 'new ');
        expect(countDocWords(editor.state.doc)).toBe(1001);
    });
});

describe('find marks', () => {
    function find(html: string, term: string) {
        const editor = make(html);
        editor.view.dispatch(editor.state.tr.setMeta(searchHighlightKey, term));
        return editor;
    }

    it.each([
        ['a one-character term marks nothing', '<p>a a a</p>', 'a', []],
        ['case is ignored', '<p>Rain and rain</p>', 'RAIN', ['Rain', 'rain']],
        ['a dot matches only a dot', '<p>a.b axb</p>', 'a.b', ['a.b']],
        ['brackets and stars are literal', '<p>x[1]* x1</p>', '[1]*', ['[1]*']],
        ['a phrase half in bold is not found', '<p>red <strong>fox</strong></p>', 'red fox', []],
        ['each run is searched', '<p>fox <em>fox</em></p><p>fox</p>', 'fox', ['fox', 'fox', 'fox']],
    ])('%s', (_name, html, term, expected) => {
        expect(marked(find(html, term))).toEqual(expected);
    });

    it('keeps marks right while typing, as a full search would find them', () => {
        const editor = find('<p>the cat</p><p>a cat sat</p><p>no match</p>', 'cat');
        // Inside the one section: the text starts at 2 and ends 2 before the end.
        editor.commands.insertContentAt(2, 'cat ');
        editor.commands.insertContentAt(editor.state.doc.content.size - 2, ' cat');
        editor.commands.deleteRange({ from: 2, to: 4 });
        const incremental = marked(editor);
        editor.view.dispatch(editor.state.tr.setMeta(searchHighlightKey, 'cat'));
        expect(incremental).toEqual(marked(editor));
        expect(incremental).toEqual(['cat', 'cat', 'cat']);
        expect(editor.view.dom.querySelectorAll(`span[class="${SEARCH_MATCH_CLASS}"]`)).toHaveLength(3);
    });

    it('marks only the span on screen, follows edits inside it, and grows with it', () => {
        // Blocks of 'cat N' (nodeSize 7 or 8) in one section; the span starts inside the second block.
        const editor = make(Array.from({ length: 4 }, (_, i) => `<p>cat ${i}</p>`).join(''));
        const section = editor.state.doc.child(0);
        const second = 1 + section.child(0).nodeSize;
        const third = second + section.child(1).nodeSize;
        editor.view.dispatch(editor.state.tr.setMeta(searchHighlightKey, { term: 'cat', span: [second, third] }));
        expect(marked(editor)).toEqual(['cat']);
        // Typed into the marked block: found there; typed into a block off screen: left for later.
        editor.commands.insertContentAt(third - 1, ' cat');
        editor.commands.insertContentAt(editor.state.doc.content.size - 2, ' cat');
        expect(marked(editor)).toEqual(['cat', 'cat']);
        editor.view.dispatch(editor.state.tr.setMeta(searchHighlightKey, { span: [0, editor.state.doc.content.size] }));
        expect(marked(editor)).toEqual(['cat', 'cat', 'cat', 'cat', 'cat', 'cat']);
    });

    it('waits for the screen before marking a long text opened with a term', () => {
        const editor = find('<p>cat</p>', 'cat');
        const long = make(Array.from({ length: 2 * MARGIN_BLOCKS + 1 }, () => '<p>cat</p>').join('')).state.doc;
        editor.view.updateState(EditorState.create({ doc: long, plugins: editor.state.plugins }));
        expect(marked(editor)).toEqual([]);
        editor.view.dispatch(editor.state.tr.setMeta(searchHighlightKey, { span: [0, 1 + long.child(0).child(0).nodeSize] }));
        expect(marked(editor)).toEqual(['cat']);
    });

    it('clears with an empty term', () => {
        const editor = find('<p>cat</p>', 'cat');
        editor.view.dispatch(editor.state.tr.setMeta(searchHighlightKey, ''));
        expect(marked(editor)).toEqual([]);
    });
});

describe('program marks', () => {
    it('are read by one class of the span and written with their fixed classes', () => {
        const editor = make(
            '<p><span class="x bg-purple-500/20">gen</span> <span class="bg-blue-500/20">mine</span> <span class="bg-theme-primary/20">sel</span> <mark data-color="#ff0" class="hl">h</mark></p>',
        );
        const html = editor.getHTML();
        expect(html).toContain(
            '<p><span class="bg-purple-500/20 border-b-2 border-purple-500">gen</span> <span class="bg-blue-500/20 border-b-2 border-blue-500">mine</span> <span class="bg-theme-primary/20">sel</span> <mark',
        );
        expect(html).toMatch(/<mark data-color="#ff0"[^>]* class="hl">h<\/mark>/);
    });
});

describe('apply suggestion', () => {
    it.each([
        ['replaces the first occurrence', '<p>old and old</p>', { content: 'new', original: 'old' }, '<p>new and old</p>'],
        ['inserts at the cursor when absent', '<p>text</p>', { content: 'new', original: 'gone' }, '<p>newtext</p>'],
        [
            'inserts at the cursor when the original crosses formatting',
            '<p>red <strong>fox</strong></p>',
            { content: 'X', original: 'red fox' },
            '<p>Xred <strong>fox</strong></p>',
        ],
        ['cleans markup of the suggestion', '<p>a</p>', { content: '<em>b</em><img src=x onerror=alert(1)>', original: 'a' }, '<p><em>b</em></p>'],
    ])('%s', (_name, html, detail, expected) => {
        const editor = make(html);
        editor.commands.setTextSelection(2);
        expect(applySuggestion(editor, detail)).toBe(true);
        expect(editor.getHTML()).toBe(expected);
    });

    it('does nothing without content', () => {
        const editor = make('<p>a</p>');
        expect(applySuggestion(editor, { original: 'a' })).toBe(false);
        expect(editor.getHTML()).toBe('<p>a</p>');
    });
});

describe('written-out HTML', () => {
    it.each([
        '',
        '<p>plain</p>',
        '<p>a <strong>b <em>c</em></strong> d<br>e &amp; &lt;f&gt;</p><h2>Head</h2>',
        '<ul><li><p>one</p><ul><li><p>two</p></li></ul></li></ul><ol start="3"><li><p>x</p></li></ol>',
        '<blockquote><p>q</p></blockquote><hr><pre><code>code  kept</code></pre>',
        '<p><mark data-color="#ff0" style="background-color: #ff0; color: inherit">hi</mark> <a href="https://x.org/">l</a></p>',
    ])('%s is written as the editor writes it, before and after an edit', (html) => {
        const editor = make(html);
        expect(documentHtml(editor.state.doc)).toBe(editor.getHTML());
        editor.commands.setTextSelection(2);
        editor.commands.insertContent('new ');
        expect(documentHtml(editor.state.doc)).toBe(editor.getHTML());
    });
});

describe('placeholder', () => {
    // The cursor's position in each document (`node`: the block at it selected); `shows`: a block is marked.
    it.each([
        { name: 'an empty chapter', html: '', at: 1, shows: true },
        { name: 'an empty block between written ones', html: '<p>text</p><p></p><p>more</p>', at: 7, shows: true },
        { name: 'a written block', html: '<p>text</p><p></p><p>more</p>', at: 2, shows: false },
        { name: 'the second of three empty blocks', html: '<p></p><p></p><p></p>', at: 3, shows: true },
        { name: 'an empty heading', html: '<h1></h1><p>x</p>', at: 1, shows: true },
        { name: 'an empty list item', html: '<ul><li><p></p></li></ul><p>x</p>', at: 3, shows: false },
        { name: 'a selected rule', html: '<hr><p>a</p>', at: 0, node: true, shows: false },
        { name: 'an empty chapter that cannot be edited', html: '', at: 1, readOnly: true, shows: false },
    ])('marks the same block as the library: $name', ({ html, at, node, readOnly, shows }) => {
        const shown = (placeholder: AnyExtension) => {
            const element = document.createElement('div');
            document.body.append(element);
            const editor = new Editor({ element, extensions: [StarterKit, placeholder], content: html, editable: !readOnly });
            editors.push(editor);
            const { doc } = editor.state;
            const selection = node ? NodeSelection.create(doc, at) : TextSelection.create(doc, at);
            editor.view.dispatch(editor.state.tr.setSelection(selection));
            return editor.view.dom.innerHTML;
        };
        const text = 'Start writing…';
        const ours = shown(CurrentPlaceholder.configure({ placeholder: text }));
        expect(ours).toBe(shown(Placeholder.configure({ placeholder: text })));
        expect(ours.includes(`data-placeholder="${text}"`)).toBe(shows);
    });
});
