// Show Me's highlight: the page darkened around one element for a few seconds, gone sooner with a
// click or Escape. The tour's only use of driver.js, which loads with the tour.
import { driver } from 'driver.js';
import 'driver.js/dist/driver.css';

export const SHOW_ME_DELAY_MS = 100;
export const HIGHLIGHT_MS = 4000;

/**
 * Calls `then` once the page shows an element with this id, no sooner than SHOW_ME_DELAY_MS from now:
 * a view that is still loading its code or its data shows it later. The wait is for the element, not
 * for a time; it ends unanswered when the returned function is called, or when the author clicks or
 * presses a key, having moved on.
 */
export function whenShown(elementId: string, then: () => void): () => void {
    let observer: MutationObserver | null = null;
    const stop = () => {
        clearTimeout(timer);
        observer?.disconnect();
        document.removeEventListener('pointerdown', stop, true);
        document.removeEventListener('keydown', stop, true);
    };
    const look = () => {
        if (!document.getElementById(elementId)) return false;
        stop();
        then();
        return true;
    };
    const timer = setTimeout(() => {
        if (look()) return;
        observer = new MutationObserver(() => void look());
        observer.observe(document.body, { childList: true, subtree: true });
    }, SHOW_ME_DELAY_MS);
    document.addEventListener('pointerdown', stop, true);
    document.addEventListener('keydown', stop, true);
    return stop;
}

/** Highlights the element with this id, if the page shows one; the returned function ends it early. */
export function highlight(elementId: string): () => void {
    const element = document.getElementById(elementId);
    if (!element) return () => {};
    const overlay = driver({
        animate: true,
        overlayColor: '#000',
        overlayOpacity: 0.85,
        showProgress: false,
        showButtons: [],
        allowClose: true,
        overlayClickBehavior: 'close',
    });
    overlay.highlight({ element });
    let ended = false;
    const end = () => {
        if (ended) return;
        ended = true;
        clearTimeout(timer);
        document.removeEventListener('click', end, true);
        overlay.destroy();
    };
    const timer = setTimeout(end, HIGHLIGHT_MS);
    document.addEventListener('click', end, true);
    return end;
}
