// Reloading the whole interface, so that every view reads the stored book afresh (after a restore).
// A module of its own so that tests can stand in for it.
export function reloadPage(): void {
    window.location.reload();
}
