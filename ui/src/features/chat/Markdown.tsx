// The Markdown renderer as other screens use it: its code loads on first use, and until then the
// text shows as plain text, so nothing waits on it and nothing unsafe shows meanwhile.
import { lazy, Suspense } from 'react';

import type { MarkdownViewProps } from './MarkdownView';

const MarkdownView = lazy(() => import('./MarkdownView'));

export function MarkdownText({ text, className }: MarkdownViewProps) {
    return (
        <Suspense fallback={<div className={`markdown-reply is-plain ${className ?? ''}`}>{text}</div>}>
            <MarkdownView text={text} className={className} />
        </Suspense>
    );
}
