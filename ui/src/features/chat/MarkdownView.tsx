// A model's reply or a source summary shown as Markdown. The text is untrusted: plain CommonMark
// only, raw HTML shown as the text it is, images reduced to their alt text so nothing is fetched,
// and links that never move the page (web and mail addresses open with the desktop's handler).
import { memo, type MouseEvent, type ReactElement } from 'react';
import Markdown, { type Components } from 'react-markdown';

import { openExternalAddress } from '../../lib/links';
import './markdown.css';

function followLink(event: MouseEvent<HTMLAnchorElement>): void {
    event.preventDefault();
    if (event.button === 0) openExternalAddress(event.currentTarget.getAttribute('href') ?? '');
}

const components: Components = {
    img: ({ alt }) => <>{alt ?? ''}</>,
    a: ({ href, children, title }) => (
        <a href={href} title={title} rel="noopener noreferrer" onClick={followLink} onAuxClick={followLink}>
            {children}
        </a>
    ),
};

export interface MarkdownViewProps {
    text: string;
    className?: string;
}

// react-markdown's own URL filter stays in force: relative, http, https, irc, ircs, mailto and xmpp
// addresses are kept, every other address is emptied.
/** The rendered elements of a Markdown text, made at once (the streamed reply keeps them per block). */
export function markdownElements(text: string): ReactElement {
    return Markdown({ components, children: text });
}

// The renderer's first run in a page costs many times a later one (its code is compiled as it first
// runs): a small sample rendered once while the page is idle spares the first reply that pause.
const WARM_SAMPLE = '# A\n\nSome *text*, **more**, `code` and [a link](https://example.org).\n\n- one\n- two\n\n1. first\n\n> quoted\n\n```json\n{"a": [1]}\n```\n';
let warmed = false;

/** Renders the sample once when the page is idle; answers the function that cancels the wait. */
export function warmMarkdownWhenIdle(): () => void {
    if (warmed) return () => {};
    const run = () => {
        if (warmed) return;
        warmed = true;
        markdownElements(WARM_SAMPLE);
    };
    if (typeof requestIdleCallback === 'function') {
        const id = requestIdleCallback(run, { timeout: 5000 });
        return () => cancelIdleCallback(id);
    }
    const id = setTimeout(run, 1000);
    return () => clearTimeout(id);
}

// A text is parsed again only when it changes, not whenever the message around it renders.
export default memo(function MarkdownView({ text, className }: MarkdownViewProps) {
    return <div className={`markdown-reply ${className ?? ''}`}>{markdownElements(text)}</div>;
});
