/** Mod is Command on macOS and Ctrl elsewhere. */
export function isMacPlatform(): boolean {
    return typeof navigator !== 'undefined' && navigator.platform.toUpperCase().includes('MAC');
}
