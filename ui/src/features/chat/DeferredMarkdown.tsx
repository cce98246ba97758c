// A stored reply far from the visible part of a long conversation shows as plain text (cheap, about
// the same height) until it comes near the screen; then it is rendered as Markdown, once. One
// observer serves every reply waiting, however long the conversation.
import { useEffect, useRef, useState } from 'react';

import MarkdownView from './MarkdownView';

const NEAR_SCREEN = '800px 0px';

let observer: IntersectionObserver | null = null;
const waiting = new Map<Element, () => void>();

/** Calls `near` once the element comes near the screen; answers the function that stops watching. */
function whenNearScreen(element: Element, near: () => void): () => void {
    observer ??= new IntersectionObserver(
        (entries) => {
            for (const entry of entries) {
                if (!entry.isIntersecting) continue;
                const call = waiting.get(entry.target);
                stopWatching(entry.target);
                call?.();
            }
        },
        { rootMargin: NEAR_SCREEN },
    );
    waiting.set(element, near);
    observer.observe(element);
    return () => stopWatching(element);
}

function stopWatching(element: Element): void {
    if (!waiting.delete(element)) return;
    observer?.unobserve(element);
}

export function DeferredMarkdown({ text }: { text: string }) {
    const holder = useRef<HTMLDivElement>(null);
    const [near, setNear] = useState(() => typeof IntersectionObserver === 'undefined');
    useEffect(() => {
        const element = holder.current;
        if (near || !element) return;
        return whenNearScreen(element, () => setNear(true));
    }, [near]);
    if (near) return <MarkdownView text={text} />;
    return (
        <div ref={holder} className="markdown-reply is-plain">
            {text}
        </div>
    );
}
