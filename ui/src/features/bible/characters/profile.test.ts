import { describe, expect, it } from 'vitest';

import {
    draftFromRead,
    draftShownFor,
    mergeIntoDraft,
    mergeProfile,
    NO_DRAFT,
    withGeneratedProfile,
    type Draft,
} from './profile';

describe('merging a fresh read', () => {
    it('takes what the backend changed and keeps the rest as typed', () => {
        const bytes = (...values: number[]) => new Uint8Array(values);
        const lastRead = { goals: 'a', personality: null, image_data: bytes(1, 2) };
        const shown = { goals: 'typed', personality: 'typed too', image_data: bytes(1, 2) };
        expect(mergeProfile(shown, lastRead, { goals: 'a', personality: '', image_data: bytes(1, 3) })).toEqual({
            goals: 'typed',
            personality: 'typed too',
            image_data: bytes(1, 3),
        });
        expect(mergeProfile(shown, lastRead, { goals: 'from the assistant', personality: null, image_data: bytes(1, 2) })).toEqual({
            ...shown,
            goals: 'from the assistant',
        });
    });
});

describe('the character draft', () => {
    const read = { goals: 'find the ship', personality: 'stubborn', image_data: new Uint8Array([1]) };

    it('reads a character under its title, with the edits of a failed save laid over', () => {
        expect(draftFromRead('c1', 'Mara', read)).toEqual({ nodeId: 'c1', name: 'Mara', profile: read, loaded: true });
        const unsaved = { name: 'Mara Vey', goals: 'typed', personality: 'stubborn', appearance: undefined };
        expect(draftFromRead('c1', 'Mara', read, unsaved)).toMatchObject({
            name: 'Mara Vey',
            profile: { goals: 'typed', personality: 'stubborn', image_data: read.image_data },
        });
    });

    it('merges a fresh read only into the loaded draft of the same character', () => {
        const draft: Draft = { nodeId: 'c1', name: 'Mara', profile: { ...read, goals: 'typed' }, loaded: true };
        const fresh = { ...read, personality: 'changed elsewhere' };
        expect(mergeIntoDraft(draft, 'c1', read, fresh)).toEqual({
            ...draft,
            profile: { ...read, goals: 'typed', personality: 'changed elsewhere' },
        });
        expect(mergeIntoDraft(draft, 'c2', read, fresh)).toBeNull();
        expect(mergeIntoDraft({ ...draft, loaded: false }, 'c1', read, fresh)).toBeNull();
    });

    it('takes the five generated texts as text and keeps the picture', () => {
        const profile = withGeneratedProfile(read, { goals: 'g', personality: null, appearance: 7 } as never);
        expect(profile).toEqual({
            goals: 'g',
            personality: '',
            appearance: '7',
            allies: '',
            enemies: '',
            image_data: read.image_data,
        });
        expect(withGeneratedProfile({}, null).goals).toBe('');
    });

    it('shows another character locked under its title until its draft is read', () => {
        const draft = draftFromRead('c1', 'Mara', read);
        expect(draftShownFor(draft, 'c1', 'Renamed')).toBe(draft);
        expect(draftShownFor(draft, 'c2', 'Ilya')).toEqual({ nodeId: 'c1', name: 'Ilya', profile: {}, loaded: false });
        expect(draftShownFor(NO_DRAFT, 'c2', 'Ilya').loaded).toBe(false);
    });
});
