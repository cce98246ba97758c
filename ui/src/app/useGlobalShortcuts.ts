// The application's keys, caught on the window in the capture phase so they act before the editor
// sees them. Keys of chapter navigation and deletion stay with text fields when one has the focus.
import { useEffect, useRef } from 'react';

import { isMacPlatform } from '../lib/platform';

export interface GlobalShortcutHandlers {
    onCreateChapter?: () => void;
    onDeleteChapter?: () => void;
    onRenameChapter?: () => void;
    onNextChapter?: () => void;
    onPrevChapter?: () => void;
    /** The chapter's position, 0 to 8. */
    onJumpToChapter?: (index: number) => void;
    onOpenSettings?: () => void;
    onToggleFocusMode?: () => void;
    onShowShortcuts?: () => void;
    onOpenSearch?: () => void;
}

function isTextField(target: EventTarget | null): boolean {
    if (!(target instanceof HTMLElement)) return false;
    const tag = target.tagName;
    return (
        tag === 'INPUT' ||
        tag === 'TEXTAREA' ||
        target.isContentEditable ||
        target.closest('[contenteditable=""], [contenteditable="true"]') !== null
    );
}

/** A key matches by its physical code or by its lower-cased key value. */
function matches(event: KeyboardEvent, code: string, key: string): boolean {
    return event.code === code || event.key.toLowerCase() === key;
}

function digit(event: KeyboardEvent): number | null {
    const fromCode = /^Digit([1-9])$/.exec(event.code);
    if (fromCode) return Number(fromCode[1]);
    return /^[1-9]$/.test(event.key) ? Number(event.key) : null;
}

interface Action {
    run: () => void;
    stops: boolean;
}

/** Finds the first row of the shortcut table that matches the key press. */
export function shortcutAction(
    event: KeyboardEvent,
    h: GlobalShortcutHandlers,
    mac = isMacPlatform(),
): Action | null {
    const mod = mac ? event.metaKey : event.ctrlKey;
    const inText = isTextField(event.target);
    const stop = (fn?: () => void): Action => ({ run: () => fn?.(), stops: true });
    const pass = (fn?: () => void): Action => ({ run: () => fn?.(), stops: false });

    if (mod && matches(event, 'KeyN', 'n') && !event.shiftKey) return stop(h.onCreateChapter);
    if (mod && matches(event, 'Comma', ',')) return stop(h.onOpenSettings);
    if (mod && event.shiftKey && matches(event, 'KeyF', 'f')) return stop(h.onToggleFocusMode);
    if (mod && (matches(event, 'Slash', '/') || event.key === '?')) return stop(h.onShowShortcuts);
    if (mod && (matches(event, 'KeyP', 'p') || (matches(event, 'KeyK', 'k') && !event.altKey)))
        return stop(h.onOpenSearch);
    if (mod && matches(event, 'KeyW', 'w') && !event.shiftKey && !inText) return pass(h.onDeleteChapter);
    if (matches(event, 'F2', 'f2') && !inText) return pass(h.onRenameChapter);
    if (mod && matches(event, 'ArrowDown', 'arrowdown') && !inText) return pass(h.onNextChapter);
    if (mod && matches(event, 'ArrowUp', 'arrowup') && !inText) return pass(h.onPrevChapter);
    const n = digit(event);
    if (mod && n !== null && !event.shiftKey && !inText) return pass(() => h.onJumpToChapter?.(n - 1));
    return null;
}

export function useGlobalShortcuts(handlers: GlobalShortcutHandlers): void {
    const latest = useRef(handlers);
    useEffect(() => {
        latest.current = handlers;
    });

    useEffect(() => {
        const onKeyDown = (event: KeyboardEvent) => {
            const action = shortcutAction(event, latest.current);
            if (!action) return;
            event.preventDefault();
            if (action.stops) event.stopImmediatePropagation();
            action.run();
        };
        window.addEventListener('keydown', onKeyDown, true);
        return () => window.removeEventListener('keydown', onKeyDown, true);
    }, []);
}
