// The placeholder of the empty block holding the cursor, with the library's classes and attribute.
// The library's plug-in asks whether the whole document is empty before it looks at the cursor's
// block, once per keystroke and view update; in a long chapter that walks every block. Here the
// document is walked only when the cursor's block is empty, which it is not while the author types.
import { isNodeEmpty } from '@tiptap/core';
import type { Node as PMNode } from '@tiptap/pm/model';
import { Plugin, PluginKey, type Selection } from '@tiptap/pm/state';
import { Decoration, DecorationSet } from '@tiptap/pm/view';
import { Placeholder } from '@tiptap/extensions';

/** The decoration of the cursor's empty block (a text block of a section), or null when there is none. */
export function placeholderDecorations(doc: PMNode, selection: Selection, text: string): DecorationSet | null {
    const { anchor } = selection;
    const resolved = doc.resolve(anchor);
    // The outermost block holding the cursor (below any sections); none when the cursor stands between blocks.
    let depth = 1;
    while (depth <= resolved.depth && !resolved.node(depth).type.isInGroup('block')) depth += 1;
    const inside = depth <= resolved.depth;
    const node = inside ? resolved.node(depth) : resolved.nodeAfter;
    if (!node || !node.type.isTextblock || !isNodeEmpty(node)) return null;
    const pos = inside ? resolved.before(depth) : anchor;
    const classes = isNodeEmpty(doc) ? 'is-empty is-editor-empty' : 'is-empty';
    return DecorationSet.create(doc, [
        Decoration.node(pos, pos + node.nodeSize, { class: classes, 'data-placeholder': text }),
    ]);
}

/** The library's extension and options (the cursor's block only, only while editable), with the plug-in above. */
export const CurrentPlaceholder = Placeholder.extend({
    addProseMirrorPlugins() {
        const { editor, options } = this;
        return [
            new Plugin({
                key: new PluginKey('placeholder'),
                props: {
                    decorations: ({ doc, selection }) =>
                        editor.isEditable && typeof options.placeholder === 'string'
                            ? placeholderDecorations(doc, selection, options.placeholder)
                            : null,
                },
            }),
        ];
    },
});
