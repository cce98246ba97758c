// The document model of the chapter editor, in its fixed order.
import type { AnyExtension } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';

import { ClassedHighlight } from './classedHighlight';
import { CurrentPlaceholder } from './currentPlaceholder';
import { ExternalLinks } from './externalLinks';
import { KeyboardShortcuts } from './keyboardShortcuts';
import { AIGenerated, SelectionHighlight, UserEdited } from './programMarks';
import { SearchHighlight } from './searchHighlight';
import { Section, SectionedDocument, Sections } from './sections';

export function editorExtensions(placeholder: string): AnyExtension[] {
    return [
        // Links open through the desktop handler below, never by the page.
        // The document holds sections of blocks; the trailing paragraph is kept inside the last one.
        StarterKit.configure({ link: { openOnClick: false }, document: false, trailingNode: false }),
        SectionedDocument,
        Section,
        Sections,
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
