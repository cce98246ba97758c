// A copy of a chapter's unsaved text in the page's local storage, kept until the backend has stored
// it. When the page closes or reloads before a save got through, the next opening of that chapter
// puts the copy back, provided the chapter still holds the text the copy was typed over (its base).
export const RECOVERY_STORAGE_KEY = 'velmora_editor_recovery';

interface RecoveryEntry {
    /** Fingerprint of the stored text the copy was typed over. */
    base: string;
    html: string;
    at: number;
}

type RecoveryTable = Record<string, RecoveryEntry>;

/** A short fingerprint of a text: its length and two 32-bit hashes. */
export function fingerprint(text: string): string {
    let h1 = 0xdeadbeef;
    let h2 = 0x41c6ce57;
    for (let i = 0; i < text.length; i++) {
        const c = text.charCodeAt(i);
        h1 = Math.imul(h1 ^ c, 2654435761);
        h2 = Math.imul(h2 ^ c, 1597334677);
    }
    h1 = Math.imul(h1 ^ (h1 >>> 16), 2246822507) ^ Math.imul(h2 ^ (h2 >>> 13), 3266489909);
    h2 = Math.imul(h2 ^ (h2 >>> 16), 2246822507) ^ Math.imul(h1 ^ (h1 >>> 13), 3266489909);
    return `${text.length}:${(h1 >>> 0).toString(36)}:${(h2 >>> 0).toString(36)}`;
}

function readTable(): RecoveryTable {
    try {
        const raw = localStorage.getItem(RECOVERY_STORAGE_KEY);
        const parsed: unknown = raw ? JSON.parse(raw) : {};
        return parsed && typeof parsed === 'object' && !Array.isArray(parsed) ? (parsed as RecoveryTable) : {};
    } catch {
        return {};
    }
}

function writeTable(table: RecoveryTable): void {
    try {
        if (Object.keys(table).length === 0) localStorage.removeItem(RECOVERY_STORAGE_KEY);
        else localStorage.setItem(RECOVERY_STORAGE_KEY, JSON.stringify(table));
    } catch (error) {
        // A full storage costs only the copy; the save itself goes on.
        console.error('Failed to keep a recovery copy:', error);
    }
}

export const recovery = {
    keep(nodeId: string, baseHtml: string, html: string): void {
        const table = readTable();
        table[nodeId] = { base: fingerprint(baseHtml), html, at: Date.now() };
        writeTable(table);
    },
    drop(nodeId: string): void {
        recovery.dropAll([nodeId]);
    },
    /** The copies of these nodes go, none left; no ids: every copy goes. */
    dropAll(nodeIds?: Iterable<string>): void {
        const table = readTable();
        const before = Object.keys(table).length;
        if (nodeIds === undefined) for (const id of Object.keys(table)) delete table[id];
        else for (const id of nodeIds) delete table[id];
        if (Object.keys(table).length !== before) writeTable(table);
    },
    /**
     * The unsaved text to show for a node just loaded with `storedHtml`, if any. A copy typed over
     * other text than the node now holds is stale and dropped.
     */
    take(nodeId: string, storedHtml: string): string | null {
        const entry = readTable()[nodeId];
        if (!entry) return null;
        if (entry.base === fingerprint(storedHtml) && typeof entry.html === 'string' && entry.html !== storedHtml)
            return entry.html;
        recovery.drop(nodeId);
        return null;
    },
};
