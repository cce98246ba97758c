// Pictures of the story bible (portraits, covers): which files are taken, how their bytes are read for
// the backend and how stored bytes come back on screen.
import { useEffect, useMemo } from 'react';

import type { Bytes } from '../../lib/records';

/** The backend refuses larger portraits; checked here first so nothing is sent. */
export const PORTRAIT_MAX_BYTES = 5 * 1024 * 1024;
/** Covers may be twice as large. */
export const COVER_MAX_BYTES = 10 * 1024 * 1024;

export type PictureKind = 'png' | 'jpeg' | 'gif' | 'webp';

const ascii = (bytes: Uint8Array, from: number, text: string) =>
    [...text].every((char, i) => bytes[from + i] === char.charCodeAt(0));

/** The picture format by the file's first bytes, whatever its name or claimed type says; null when none. */
export function pictureKind(head: Uint8Array): PictureKind | null {
    const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    if (png.every((byte, i) => head[i] === byte)) return 'png';
    if (head[0] === 0xff && head[1] === 0xd8 && head[2] === 0xff) return 'jpeg';
    if (ascii(head, 0, 'GIF87a') || ascii(head, 0, 'GIF89a')) return 'gif';
    if (ascii(head, 0, 'RIFF') && ascii(head, 8, 'WEBP')) return 'webp';
    return null;
}

export type PictureRefusal = 'tooLarge' | 'notPicture';

/** Why a chosen file cannot be sent, or null when it can: the size first, then its first bytes. */
export async function refusePicture(file: Blob, maxBytes: number): Promise<PictureRefusal | null> {
    if (file.size > maxBytes) return 'tooLarge';
    const head = new Uint8Array(await file.slice(0, 12).arrayBuffer());
    return pictureKind(head) ? null : 'notPicture';
}

/** The file's bytes, as the commands take them (written to the bridge a slice at a time). */
export async function readPictureBytes(file: Blob): Promise<Bytes> {
    return new Uint8Array(await file.arrayBuffer());
}

/**
 * An in-memory address for stored picture bytes, labelled "image/png" whatever the format (the page
 * sniffs the real one); the former address is released when the bytes change and when the view goes.
 */
export function usePictureUrl(bytes: Bytes | null | undefined): string | null {
    const url = useMemo(
        () => (bytes && bytes.length > 0 ? URL.createObjectURL(new Blob([bytes], { type: 'image/png' })) : null),
        [bytes],
    );
    useEffect(
        () => () => {
            if (url) URL.revokeObjectURL(url);
        },
        [url],
    );
    return url;
}
