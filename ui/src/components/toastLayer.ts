// Where the notifications are drawn. An open modal dialog makes the rest of the page inert and is drawn
// above it, so notifications outside it could be neither clicked nor announced: their host moves into
// the newest open modal dialog, and back to the page when the last one closes.
const openDialogs: HTMLElement[] = [];
let host: HTMLElement | null = null;

function place(layer: HTMLElement): void {
    const parent = openDialogs.at(-1) ?? document.body;
    if (layer.parentElement !== parent) parent.appendChild(layer);
}

/** The element the notifications render into. */
export function toastLayer(): HTMLElement {
    if (!host) {
        host = document.createElement('div');
        host.className = 'toast-layer';
    }
    place(host);
    return host;
}

export function modalOpened(dialog: HTMLElement): void {
    openDialogs.push(dialog);
    if (host) place(host);
}

export function modalClosed(dialog: HTMLElement): void {
    const at = openDialogs.lastIndexOf(dialog);
    if (at >= 0) openDialogs.splice(at, 1);
    if (host) place(host);
}
