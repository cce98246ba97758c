// Links in the text never move the page: a click on one opens web and mail addresses with the
// desktop's own handler and does nothing else for any other address.
import { Extension } from '@tiptap/core';
import { Plugin } from '@tiptap/pm/state';

import { openExternalAddress } from '../../../lib/links';

export const ExternalLinks = Extension.create({
    name: 'externalLinks',
    addProseMirrorPlugins() {
        return [
            new Plugin({
                props: {
                    handleDOMEvents: {
                        click(view, event) {
                            const target = event.target instanceof Element ? event.target.closest('a') : null;
                            if (!target || !view.dom.contains(target)) return false;
                            event.preventDefault();
                            const href = target.getAttribute('href') ?? '';
                            if (event.button === 0) openExternalAddress(href);
                            return false;
                        },
                    },
                },
            }),
        ];
    },
});
