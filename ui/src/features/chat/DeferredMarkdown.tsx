// A stored reply far from the visible part of a long conversation shows as plain text (cheap, about
// the same height) until it comes near the screen; then it is rendered as Markdown, once.
import { useEffect, useRef, useState } from 'react';

import MarkdownView from './MarkdownView';

const NEAR_SCREEN = '800px 0px';

export function DeferredMarkdown({ text }: { text: string }) {
    const holder = useRef<HTMLDivElement>(null);
    const [near, setNear] = useState(() => typeof IntersectionObserver === 'undefined');
    useEffect(() => {
        const element = holder.current;
        if (near || !element) return;
        const observer = new IntersectionObserver(
            (entries) => {
                if (entries.some((entry) => entry.isIntersecting)) {
                    setNear(true);
                    observer.disconnect();
                }
            },
            { rootMargin: NEAR_SCREEN },
        );
        observer.observe(element);
        return () => observer.disconnect();
    }, [near]);
    if (near) return <MarkdownView text={text} />;
    return (
        <div ref={holder} className="markdown-reply is-plain">
            {text}
        </div>
    );
}
