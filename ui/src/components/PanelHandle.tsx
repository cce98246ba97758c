import type { MouseEvent } from 'react';

/** The drag strip on a panel's inner edge. */
export function PanelHandle({
    onMouseDown,
    isResizing,
    edge,
}: {
    onMouseDown: (event: MouseEvent) => void;
    isResizing: boolean;
    edge: 'left' | 'right';
}) {
    return (
        <div
            className={`panel-handle panel-handle-${edge === 'left' ? 'right-edge' : 'left-edge'} ${isResizing ? 'is-resizing' : ''}`}
            role="separator"
            aria-orientation="vertical"
            data-edge={edge}
            onMouseDown={onMouseDown}
        >
            <span className="panel-handle-line" />
            <span className="panel-handle-dots" aria-hidden>
                <i />
                <i />
                <i />
            </span>
        </div>
    );
}
