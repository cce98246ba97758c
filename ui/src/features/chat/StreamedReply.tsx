// The reply while it streams: finished blocks are rendered once, and only the growing one again as
// pieces arrive, so a frame's work does not grow with the length of the reply.
import { memo } from 'react';

import MarkdownView from './MarkdownView';
import { splitBlocks } from './streamBlocks';

const Block = memo(function Block({ text }: { text: string }) {
    return <MarkdownView text={text} />;
});

export function StreamedReply({ text }: { text: string }) {
    const blocks = splitBlocks(text);
    return (
        <div className="streamed-reply">
            {blocks.map((block, index) => (
                <Block key={index} text={block} />
            ))}
        </div>
    );
}
