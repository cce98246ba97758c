// jsdom has the dialog element but not its modal part. This gives it what the browser does and the
// dialog component relies on: showModal() and close() with their "open" state and "close" event,
// and Escape sent as a cancelable "cancel" to the topmost modal dialog, closing it unless prevented.
const openModals: HTMLDialogElement[] = [];

export function installModalDialogs(): void {
    const proto = HTMLDialogElement.prototype;
    if (typeof proto.showModal === 'function') return;
    proto.showModal = function showModal(this: HTMLDialogElement) {
        if (this.open) throw new DOMException('The dialog is already open', 'InvalidStateError');
        this.setAttribute('open', '');
        openModals.push(this);
    };
    proto.close = function close(this: HTMLDialogElement) {
        if (!this.open) return;
        this.removeAttribute('open');
        openModals.splice(openModals.indexOf(this), 1);
        this.dispatchEvent(new Event('close'));
    };
    document.addEventListener('keydown', (event) => {
        if (event.key !== 'Escape' || event.defaultPrevented) return;
        const top = openModals.filter((dialog) => dialog.isConnected).at(-1);
        if (top && top.dispatchEvent(new Event('cancel', { cancelable: true }))) top.close();
    });
}
