// A side panel's width: read once from storage, changed by dragging its handle, written back at
// every change.
import { useCallback, useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';

export interface ResizablePanelOptions {
    initialWidth: number;
    minWidth: number;
    maxWidth: number;
    storageKey: string;
    edge: 'left' | 'right';
}

export function clampWidth(width: number, min: number, max: number): number {
    return Math.min(max, Math.max(min, width));
}

/** A stored text that is no whole number falls back to the default. */
export function storedWidth(storageKey: string, initialWidth: number, min: number, max: number): number {
    const parsed = Number.parseInt(localStorage.getItem(storageKey) ?? '', 10);
    return clampWidth(Number.isNaN(parsed) ? initialWidth : parsed, min, max);
}

export function useResizablePanel({ initialWidth, minWidth, maxWidth, storageKey, edge }: ResizablePanelOptions) {
    const [width, setWidth] = useState(() => storedWidth(storageKey, initialWidth, minWidth, maxWidth));
    const [isResizing, setIsResizing] = useState(false);
    const drag = useRef<{ startX: number; startWidth: number } | null>(null);
    const widthRef = useRef(width);
    useEffect(() => {
        widthRef.current = width;
    }, [width]);

    useEffect(() => {
        localStorage.setItem(storageKey, String(width));
    }, [storageKey, width]);

    const handleMouseDown = useCallback((event: ReactMouseEvent) => {
        event.preventDefault();
        drag.current = { startX: event.clientX, startWidth: widthRef.current };
        setIsResizing(true);
    }, []);

    useEffect(() => {
        if (!isResizing) return;
        const onMove = (event: MouseEvent) => {
            if (!drag.current) return;
            const moved = event.clientX - drag.current.startX;
            const next = drag.current.startWidth + (edge === 'left' ? moved : -moved);
            setWidth(clampWidth(next, minWidth, maxWidth));
        };
        const onUp = () => {
            drag.current = null;
            setIsResizing(false);
        };
        const body = document.body.style;
        const saved = { cursor: body.cursor, userSelect: body.userSelect };
        body.cursor = 'col-resize';
        body.userSelect = 'none';
        document.addEventListener('mousemove', onMove);
        document.addEventListener('mouseup', onUp);
        return () => {
            document.removeEventListener('mousemove', onMove);
            document.removeEventListener('mouseup', onUp);
            body.cursor = saved.cursor;
            body.userSelect = saved.userSelect;
        };
    }, [isResizing, edge, minWidth, maxWidth]);

    return { width, isResizing, handleMouseDown };
}
