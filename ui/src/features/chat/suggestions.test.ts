import { describe, expect, it, vi } from 'vitest';

import type { ChatMessage } from '../../lib/records';
import {
    appliedKeysOf,
    metadataWithApplied,
    parseSuggestions,
    researchMessage,
    researchQuestion,
    suggestionKey,
    withResearchQueries,
} from './suggestions';

const fence = '```';
const character = '{"type": "character_suggestion", "name": "Mara", "role": "Pilot"}';

describe('parseSuggestions', () => {
    const cases: { name: string; content: string; metadata?: string | null; text: string; cards: [string | undefined, string?][] }[] = [
        {
            name: 'prose and a fenced character',
            content: `Here is Mara.\n\n${fence}json\n${character}\n${fence}\n\nEnjoy.`,
            text: 'Here is Mara.\n\n\n\nEnjoy.',
            cards: [['character_suggestion', 'Mara']],
        },
        {
            name: 'a fence without the json word',
            content: `${fence}\n[${character}]\n${fence}`,
            text: '',
            cards: [['character_suggestion', 'Mara']],
        },
        {
            name: 'an object holding paths, one of them dated',
            content:
                'Paths:\n{"paths": [{"title": "Storm", "description": "The fleet sails."}, {"title": "War", "description": "Ruin.", "date": "Year 3"}]}',
            text: 'Paths:\n{"paths": [{"title": "Storm", "description": "The fleet sails."}, {"title": "War", "description": "Ruin.", "date": "Year 3"}]}',
            cards: [['story_path_suggestion', 'Storm'], [undefined, 'War']],
        },
        {
            name: 'untyped elements named by their fields',
            content: '[{"name": "Ivo", "personality": "sly"}, {"title": "T", "suggestion": "go"}, {"name": "Bare"}, {"title": "Only"}]',
            text: '[{"name": "Ivo", "personality": "sly"}, {"title": "T", "suggestion": "go"}, {"name": "Bare"}, {"title": "Only"}]',
            cards: [['character_suggestion', 'Ivo'], ['story_path_suggestion', 'T'], [undefined, 'Bare'], [undefined, 'Only']],
        },
        {
            name: 'brackets without JSON',
            content: 'She said [quietly] that the {plan} failed.',
            text: 'She said [quietly] that the {plan} failed.',
            cards: [],
        },
        {
            name: 'an unclosed fence falls back to the brackets',
            content: `Note ${fence}json {"type": "lore_suggestion", "title": "Keep"}`,
            text: `Note ${fence}json`,
            cards: [['lore_suggestion', 'Keep']],
        },
        {
            name: 'a typed object in prose is cut from the shown text',
            content: 'Try this: {"type": "lore_suggestion", "title": "Harbour"} and tell me.',
            text: 'Try this:  and tell me.',
            cards: [['lore_suggestion', 'Harbour']],
        },
        {
            name: 'metadata before the text',
            content: `The report.\n\n${fence}json\n${character}\n${fence}`,
            metadata: '{"type": "entity_extraction", "entities": [{"name": "Ada", "type": "Character", "context": "c"}]}',
            text: 'The report.',
            cards: [['entity_extraction']],
        },
        {
            name: 'metadata without a type leaves the text to speak',
            content: character,
            metadata: '{"appliedSuggestions": ["x"]}',
            text: '',
            cards: [['character_suggestion', 'Mara']],
        },
        {
            name: 'a single timeline suggestion with events becomes one card per event',
            content: '[{"type": "timeline_suggestion", "events": [{"title": "Siege", "date": "1"}, {"title": "Fall"}]}]',
            text: '[]',
            cards: [['timeline_suggestion', 'Siege'], ['timeline_suggestion', 'Fall']],
        },
        {
            name: 'unreadable JSON shows the reply as it is',
            content: `Look ${fence}json\n{"type": "lore_suggestion",}\n${fence}`,
            text: `Look ${fence}json\n{"type": "lore_suggestion",}\n${fence}`,
            cards: [],
        },
        {
            name: 'a closing brace before a fence is not the end of the cut',
            content: `A {"type": "x"} B {"c": 1} ${fence}`,
            metadata: '{"type": "metadata_suggestion", "title": "T"}',
            text: `A  B {"c": 1} ${fence}`,
            cards: [['metadata_suggestion', 'T']],
        },
    ];

    it.each(cases)('reads $name', ({ content, metadata, text, cards }) => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        const parsed = parseSuggestions({ content, metadata: metadata ?? null });
        expect(parsed.text).toBe(text);
        expect(parsed.suggestions.map((s) => [s.type, (s.name ?? s.title) as string | undefined].filter((v, i) => i === 0 || v !== undefined))).toEqual(cards);
    });

    it('logs a reply whose brackets hold no JSON', () => {
        const error = vi.spyOn(console, 'error').mockImplementation(() => {});
        parseSuggestions({ content: 'a [b] c', metadata: null });
        expect(error.mock.calls[0]?.[0]).toBe('Failed to extract JSON from message:');
    });
});

describe('applied keys', () => {
    it.each([
        [{ type: 'story_path_suggestion', title: 'Storm' }, 'draft-Storm'],
        [{ type: 'content_suggestion', title: 'Fix' }, 'content-Fix'],
        [{ type: 'content_suggestion' }, 'content-untitled'],
        [{ type: 'metadata_suggestion', title: 'New' }, 'metadata-book-1'],
        [{ type: 'character_suggestion', name: 'Mara' }, 'msg-9-character-Mara'],
        [{ type: 'lore_suggestion', title: 'Harbour' }, 'lore-Harbour'],
        [{ type: 'timeline_suggestion', title: 'Siege' }, 'timeline-Siege'],
        [{ type: 'entity_extraction' }, null],
    ])('%j is remembered as %j', (suggestion, key) => {
        expect(suggestionKey(suggestion, 'msg-9', 'book-1')).toBe(key);
    });

    it('survive a reload: written into the message, read back from every message', () => {
        vi.spyOn(console, 'error').mockImplementation(() => {});
        const first = metadataWithApplied('{"type": "lore_suggestion", "title": "H"}', 'lore-H')!;
        const second = metadataWithApplied(first, 'timeline-S')!;
        expect(JSON.parse(second)).toEqual({ type: 'lore_suggestion', title: 'H', appliedSuggestions: ['lore-H', 'timeline-S'] });
        expect(metadataWithApplied(second, 'lore-H')).toBeNull();
        expect(metadataWithApplied('not json', 'k')).toBe('{"appliedSuggestions":["k"]}');
        expect(metadataWithApplied(null, 'k')).toBe('{"appliedSuggestions":["k"]}');
        const keys = appliedKeysOf([{ metadata: second }, { metadata: null }, { metadata: '{broken' }, { metadata: '{"appliedSuggestions": ["draft-X"]}' }]);
        expect([...keys]).toEqual(['lore-H', 'timeline-S', 'draft-X']);
    });
});

describe('research turns', () => {
    it.each([
        ['/research', '/research'],
        ['/RESEARCH  Roman roads', 'Roman roads'],
        ['/Research\tsails', 'sails'],
        ['/researchers', '/researchers'],
        ['tell me about /research', null],
    ])('%j asks %j', (message, question) => {
        expect(researchQuestion(message)).toBe(question);
    });

    it('send the question with one line per source and show only the question after the turn', () => {
        const sent = researchMessage('Roman "roads"', [
            { title: 'Via Appia', summary: 'Built 312 BC.' },
            { title: 'Engineering', summary: 'Layers of stone.' },
        ]);
        expect(sent).toBe(
            'Based on the following research, answer the user\'s query: "Roman "roads""\n\nResearch:\n- Via Appia: Built 312 BC.\n- Engineering: Layers of stone.',
        );
        const message = (id: string, role: 'user' | 'assistant', content: string): ChatMessage => ({
            id,
            conversation_id: 'c',
            role,
            content,
            created_at: '2026-01-01 00:00:00',
            metadata: null,
        });
        const shown = withResearchQueries([
            message('1', 'user', sent),
            message('2', 'assistant', 'They were paved.'),
            message('3', 'user', 'And bridges?'),
            message('4', 'assistant', 'Also.'),
        ]);
        expect(shown.map((m) => [m.content, m.query])).toEqual([
            ['Roman "roads"', undefined],
            ['They were paved.', 'Roman "roads"'],
            ['And bridges?', undefined],
            ['Also.', undefined],
        ]);
    });
});
