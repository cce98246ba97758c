// Loading a node's text starts a fresh editing state: the former node's undo history must never
// undo into this one, and the load itself is not an edit.
import { createDocument, getHTMLFromFragment, type Editor } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { EditorState, TextSelection } from '@tiptap/pm/state';

export function parseDocument(editor: Editor, html: string): PMNode {
    return createDocument(html, editor.schema, editor.options.parseOptions);
}

export function replaceDocument(editor: Editor, doc: PMNode): void {
    const state = EditorState.create({
        doc,
        plugins: editor.state.plugins,
        selection: TextSelection.atStart(doc),
    });
    editor.view.updateState(state);
}

export function documentHtml(editor: Editor, doc: PMNode): string {
    return getHTMLFromFragment(doc.content, editor.schema);
}
