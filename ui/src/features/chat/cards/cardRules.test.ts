import { describe, expect, it } from 'vitest';

import type { Book } from '../../../lib/records';
import {
    characterProfileFields,
    characterTarget,
    draftOrderIndex,
    hostName,
    metadataLabel,
    metadataRows,
    metadataUpdate,
    pickLongestText,
    storyPathDescription,
    storyPathTitle,
} from './cardRules';

const book: Book = {
    id: 'b1',
    title: 'Tides',
    author: 'Ana',
    description: null,
    elevator_pitch: 'Sea war',
    genre: 'Fantasy',
    theme: null,
    project_type: 'novel',
    language: 'English',
    point_of_view: null,
    tense: 'Past',
};

describe('metadata cards', () => {
    it('show a row only for a suggested value that is set and new', () => {
        const rows = metadataRows(
            { type: 'metadata_suggestion', title: 'Tides', author: '', genre: 'Grimdark', elevatorPitch: 'War at sea', theme: null, tense: 'Past', extra: 3 },
            book,
        );
        expect(rows.map((r) => [r.label, r.current, r.suggested])).toEqual([
            ['genre', 'Fantasy', 'Grimdark'],
            ['elevator Pitch', 'Sea war', 'War at sea'],
            ['extra', null, '3'],
        ]);
        expect(metadataLabel('pointOfView')).toBe('point Of View');
    });

    it('write the shown rows and keep every other field, empty or null suggestions included', () => {
        expect(metadataUpdate({ type: 'metadata_suggestion', title: '', author: null, genre: 'Grimdark', theme: '  ' }, book)).toEqual({
            title: 'Tides',
            author: 'Ana',
            description: null,
            elevatorPitch: 'Sea war',
            genre: 'Grimdark',
            theme: null,
            projectType: 'novel',
            language: 'English',
            pointOfView: null,
            tense: 'Past',
        });
    });
});

describe('character cards', () => {
    const listed = [{ id: 'c1', title: '  Mara ' }];
    it.each([
        ['mara', null, 'c1'],
        ['Ivo', { id: 'open', title: 'ivo' }, 'open'],
        ['Mara', { id: 'open', title: 'Ivo' }, 'c1'],
        ['Nobody', null, null],
    ])('find %j (open: %j) as %j', (name, open, target) => {
        expect(characterTarget(name, open, listed)).toBe(target);
    });

    it('fall back to the description: personality and appearance when new, appearance only when updating', () => {
        const only = { type: 'character_suggestion', name: 'M', description: 'Tall and kind', goals: '' };
        expect(characterProfileFields(only, true)).toEqual({
            goals: undefined,
            personality: 'Tall and kind',
            appearance: 'Tall and kind',
            allies: undefined,
            enemies: undefined,
        });
        expect(characterProfileFields(only, false)).toEqual({
            goals: undefined,
            personality: undefined,
            appearance: 'Tall and kind',
            allies: undefined,
            enemies: undefined,
        });
    });
});

describe('story path cards', () => {
    it.each([
        [[{ type: 'chapter', order_index: 7 }, { type: 'scene', order_index: 50 }], 1007],
        [[], 1000],
        [[{ type: 'chapter', order_index: -40 }], 1000],
    ])('draft after the last chapter of %j at %i', (nodes, index) => {
        expect(draftOrderIndex(nodes as { type: 'chapter'; order_index: number }[])).toBe(index);
    });

    it.each([
        [{ title: ' Storm ', description: 'The fleet' }, 'Storm', 'The fleet'],
        [{ story_path_suggestion: { title: 'Nested', description: 'Inner' } }, 'Nested', 'Inner'],
        [{ story_path_suggestion: 'Flee north', suggestion: 'ignored' }, 'Flee north', 'Flee north'],
        [{ suggestion: 'Hide' }, 'Hide', 'Hide'],
        [{ title: 42, reason: 'Because the war ends' }, 'Untitled Story Path', 'Because the war ends'],
        [{}, 'Untitled Story Path', 'Draft generated from story brainstorm suggestion.'],
    ])('name %j "%s" with "%s"', (fields, title, description) => {
        const suggestion = { type: 'story_path_suggestion', ...fields };
        expect(storyPathTitle(suggestion)).toBe(title);
        expect(storyPathDescription(suggestion, title)).toBe(description);
    });

    it('pick the longest text, one level down, never the title, the first of equals', () => {
        const suggestion = {
            type: 'story_path_suggestion_long_type_text',
            title: 'A title longer than all',
            a: 'abc',
            b: { deep: 'abcdef', list: ['not', 'counted at all, being a list'] },
            c: 'ghijkl',
            d: ['a very long text inside a list is no candidate'],
            e: '   ',
        };
        expect(pickLongestText(suggestion, 'A title longer than all')).toBe('abcdef');
        expect(pickLongestText({ type: 'x', title: 'T' }, 'T')).toBeNull();
    });

    it('name a source by its host without the first "www."', () => {
        expect(hostName('https://www.example.org/a')).toBe('example.org');
        expect(hostName('llm://knowledge-base')).toBe('knowledge-base');
        expect(hostName('not a url')).toBe('');
    });
});
