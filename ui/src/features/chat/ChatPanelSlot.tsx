// The assistant panel as the frame places it: its code (the Markdown renderer and the cards with it)
// loads after the first paint, in a chunk of its own; the resize handle is there from the start.
import { lazy, Suspense } from 'react';

import { PanelHandle } from '../../components/PanelHandle';
import type { AIChatPanelProps } from './AIChatPanel';

const Panel = lazy(() => import('./AIChatPanel'));

export function AIChatPanel(props: AIChatPanelProps) {
    const { onResizeStart, isResizing } = props;
    return (
        <Suspense
            fallback={
                <div className="chat-panel">
                    {onResizeStart && <PanelHandle edge="right" onMouseDown={onResizeStart} isResizing={Boolean(isResizing)} />}
                </div>
            }
        >
            <Panel {...props} />
        </Suspense>
    );
}
