// A bare editor with the chapter editor's document model, for tests of the pieces that act on it.
import { Editor } from '@tiptap/core';

import { editorExtensions } from '../features/editor/extensions';

export function bareEditor(html: string): Editor {
    const element = document.createElement('div');
    document.body.append(element);
    return new Editor({ element, extensions: editorExtensions(''), content: html });
}
