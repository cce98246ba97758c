// Show Me's highlight: the page darkened around one element for a few seconds, gone sooner with a
// click or Escape. The tour's only use of driver.js, which loads with the tour.
import { driver } from 'driver.js';
import 'driver.js/dist/driver.css';

export const SHOW_ME_DELAY_MS = 100;
export const HIGHLIGHT_MS = 4000;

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
