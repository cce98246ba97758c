// The highlight mark in several colours, carrying the element's class through a load and a save.
import Highlight from '@tiptap/extension-highlight';

export const ClassedHighlight = Highlight.extend({
    addAttributes() {
        return {
            ...this.parent?.(),
            class: {
                default: null,
                parseHTML: (element: HTMLElement) => element.getAttribute('class'),
                renderHTML: (attributes: Record<string, unknown>) =>
                    attributes.class ? { class: attributes.class as string } : {},
            },
        };
    },
}).configure({ multicolor: true });
