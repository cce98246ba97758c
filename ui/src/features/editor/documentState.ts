// Loading a node's text starts a fresh editing state: the former node's undo history must never
// undo into this one, and the load itself is not an edit.
import { createDocument, type Editor } from '@tiptap/core';
import { DOMSerializer, type Node as PMNode, type Schema } from '@tiptap/pm/model';
import { EditorState, TextSelection } from '@tiptap/pm/state';

import { forEachBlock, regroupDocument } from './extensions/sections';

export function parseDocument(editor: Editor, html: string): PMNode {
    return regroupDocument(createDocument(html, editor.schema, editor.options.parseOptions));
}

export function replaceDocument(editor: Editor, doc: PMNode): void {
    const state = EditorState.create({
        doc,
        plugins: editor.state.plugins,
        selection: TextSelection.atStart(doc),
    });
    editor.view.updateState(state);
}

// The HTML of a document is the HTML of its blocks one after another, without the sections that hold
// them (marks never reach across blocks). An unchanged block is the same object from one document to
// the next, so its HTML is kept and a save of a long chapter writes out only the blocks that were edited.
const blockHtml = new WeakMap<PMNode, string>();
const serializers = new WeakMap<Schema, DOMSerializer>();
let scratch: Document | null = null;

function writeBlock(block: PMNode): string {
    const schema = block.type.schema;
    let serializer = serializers.get(schema);
    if (!serializer) {
        serializer = DOMSerializer.fromSchema(schema);
        serializers.set(schema, serializer);
    }
    scratch ??= document.implementation.createHTMLDocument();
    const container = scratch.createElement('div');
    container.appendChild(serializer.serializeNode(block, { document: scratch }));
    return container.innerHTML;
}

/** The document as the editor writes it out (the same text as the editor's `getHTML()`). */
export function documentHtml(doc: PMNode): string {
    const parts: string[] = [];
    forEachBlock(doc, (block) => {
        let html = blockHtml.get(block);
        if (html === undefined) {
            html = writeBlock(block);
            blockHtml.set(block, html);
        }
        parts.push(html);
    });
    return parts.join('');
}
