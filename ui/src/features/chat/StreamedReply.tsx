// The reply while it streams: finished blocks are rendered once and kept, and only the growing one is
// rendered again as pieces arrive, so a frame's work does not grow with the length of the reply.
// When many blocks arrive at once (a burst of pieces), a frame renders as many as its budget allows,
// newest first, since the view follows the end of the reply; the others show as plain text for a
// frame or two until their turn comes. Their text is on screen either way.
import { Fragment, memo, useEffect, useLayoutEffect, useReducer, useRef, useState, type ReactElement } from 'react';

import { markdownElements } from './MarkdownView';
import { splitBlocks } from './streamBlocks';

/** Time a frame spends rendering newly finished blocks, in milliseconds. */
export const FRAME_BUDGET_MS = 6;

/** The block still growing: rendered again only when its text changed. */
const GrowingBlock = memo(function GrowingBlock({ text }: { text: string }) {
    return markdownElements(text);
});

export function StreamedReply({ text }: { text: string }) {
    const blocks = splitBlocks(text);
    const last = blocks.length - 1;
    const [made, setMade] = useState<ReadonlyMap<string, ReactElement>>(() => new Map());
    const [turn, nextTurn] = useReducer((count: number) => count + 1, 0);

    // Before the frame paints: the finished blocks not yet rendered, as many as the budget allows
    // (at least one, so a costly growing block cannot hold the others back), the rest next frame.
    const spent = useRef(false);
    const frame = useRef<number | null>(null);
    useEffect(() => () => void (frame.current !== null && cancelAnimationFrame(frame.current)), []);
    useLayoutEffect(() => {
        const finished = splitBlocks(text).slice(0, -1);
        const missing = finished.filter((block) => !made.has(block));
        if (missing.length === 0 || spent.current) return;
        spent.current = true;
        const started = performance.now();
        const more = new Map(made);
        for (let index = missing.length - 1; index >= 0; index--) {
            if (more.size > made.size && performance.now() - started >= FRAME_BUDGET_MS) break;
            more.set(missing[index]!, markdownElements(missing[index]!));
        }
        setMade(more);
        frame.current = requestAnimationFrame(() => {
            frame.current = null;
            spent.current = false;
            nextTurn();
        });
    }, [text, made, turn]);

    // One Markdown box as for a stored reply: the blocks' elements side by side in it.
    return (
        <div className="streamed-reply markdown-reply">
            {blocks.map((block, index) => {
                if (index === last) return <GrowingBlock key={index} text={block} />;
                const element = made.get(block);
                return element ? (
                    <Fragment key={index}>{element}</Fragment>
                ) : (
                    <p key={index} className="is-plain">
                        {block}
                    </p>
                );
            })}
        </div>
    );
}
