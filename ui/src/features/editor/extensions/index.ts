// The document model of the chapter editor, in its fixed order.
import type { AnyExtension } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';

import { ClassedHighlight } from './classedHighlight';
import { CurrentPlaceholder } from './currentPlaceholder';
import { ExternalLinks } from './externalLinks';
import { KeyboardShortcuts } from './keyboardShortcuts';
import { AIGenerated, SelectionHighlight, UserEdited } from './programMarks';
import { SearchHighlight } from './searchHighlight';

export function editorExtensions(placeholder: string): AnyExtension[] {
    return [
        // Links open through the desktop handler below, never by the page.
        StarterKit.configure({ link: { openOnClick: false } }),
        CurrentPlaceholder.configure({ placeholder }),
        ClassedHighlight,
        AIGenerated,
        UserEdited,
        SelectionHighlight,
        KeyboardShortcuts,
        SearchHighlight,
        ExternalLinks,
    ];
}
