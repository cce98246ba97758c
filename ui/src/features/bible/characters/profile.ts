// The character profile as the view edits it, and how a fresh read meets what is typed.
import type { CharacterProfileFields } from '../../../lib/commandClient';
import type { Bytes, CharacterProfile } from '../../../lib/records';

export const PROFILE_FIELDS = ['goals', 'personality', 'appearance', 'allies', 'enemies'] as const;
export type ProfileField = (typeof PROFILE_FIELDS)[number];

/** The profile state: the five texts (absent until read or typed), the picture and how it was made. */
export type ProfileState = Partial<Record<ProfileField, string | null>> & {
    image_data?: Bytes | null;
    image_metadata?: string | null;
};

/** What the autosave compares and writes: the name and the five texts, never the picture. */
export interface CharacterValues extends CharacterProfileFields {
    name: string;
}

export function valuesOf(name: string, profile: ProfileState): CharacterValues {
    const values: CharacterValues = { name };
    for (const field of PROFILE_FIELDS) values[field] = profile[field];
    return values;
}

export function profileFromReply(reply: CharacterProfile | null | undefined): ProfileState {
    if (!reply) return {};
    const state: ProfileState = { image_data: reply.image_data, image_metadata: reply.image_metadata };
    for (const field of PROFILE_FIELDS) state[field] = reply[field];
    return state;
}

const text = (value: unknown) => (value === null || value === undefined ? '' : value);

function samePicture(a: Bytes | null | undefined, b: Bytes | null | undefined): boolean {
    if (a === b) return true;
    if (!a || !b) return (a?.length ?? 0) === 0 && (b?.length ?? 0) === 0;
    if (a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
    return true;
}

/**
 * A fresh read merged into what is on screen: a field the backend changed since the last read takes
 * the new value; every other field keeps what the author typed, saved or not.
 */
export function mergeProfile(shown: ProfileState, lastRead: ProfileState, reply: ProfileState): ProfileState {
    const merged: ProfileState = { ...shown };
    for (const field of [...PROFILE_FIELDS, 'image_metadata'] as const) {
        if (text(reply[field]) !== text(lastRead[field])) merged[field] = reply[field];
    }
    if (!samePicture(reply.image_data, lastRead.image_data)) merged.image_data = reply.image_data;
    return merged;
}

/** The text sent to the model to generate a profile. */
export function profileDescription(name: string, goals: string | null | undefined): string {
    return `Character name: ${name}. ${goals ? `Goals: ${goals}.` : ''}`;
}

/** What the profile view shows of one character. */
export interface Draft {
    nodeId: string | null;
    name: string;
    profile: ProfileState;
    /** The stored profile has been read; until then nothing typed could be saved, so nothing is typed. */
    loaded: boolean;
}

export const NO_DRAFT: Draft = { nodeId: null, name: '', profile: {}, loaded: false };

/**
 * The draft of a character read anew: the stored profile under its title, with the edits whose save
 * failed when the author left laid over it, so they come back and are saved again.
 */
export function draftFromRead(nodeId: string, title: string, read: ProfileState, unsaved?: CharacterValues): Draft {
    const profile: ProfileState = { ...read };
    if (unsaved) for (const field of PROFILE_FIELDS) profile[field] = unsaved[field];
    return { nodeId, name: unsaved?.name ?? title, profile, loaded: true };
}

/** A fresh read of `nodeId` merged into the draft, or null when the draft shows another or none yet. */
export function mergeIntoDraft(draft: Draft, nodeId: string, lastRead: ProfileState, read: ProfileState): Draft | null {
    if (draft.nodeId !== nodeId || !draft.loaded) return null;
    return { ...draft, profile: mergeProfile(draft.profile, lastRead, read) };
}

const asText = (value: unknown): string => (typeof value === 'string' ? value : value == null ? '' : String(value));

/** The five texts of a generated profile over the draft's; the picture stays. */
export function withGeneratedProfile(profile: ProfileState, reply: Partial<Record<ProfileField, unknown>> | null): ProfileState {
    const next: ProfileState = { ...profile };
    for (const field of PROFILE_FIELDS) next[field] = asText(reply?.[field]);
    return next;
}

/** What shows for `nodeId` before its draft is read: its title and empty, locked fields. */
export function draftShownFor(draft: Draft, nodeId: string, title: string): Draft {
    return draft.nodeId === nodeId ? draft : { ...draft, name: title, profile: {}, loaded: false };
}
