import { describe, expect, it } from 'vitest';

import {
    brainstormInstructions,
    characterInstructions,
    instructionsForView,
    type InstructionCharacter,
} from './instructions';

// Lines made only of spaces are written as interpolations so that no editor trims them away.
const B0 = '';
const B12 = ' '.repeat(12);
const B20 = ' '.repeat(20);
const B24 = ' '.repeat(24);

const METADATA = `You are an expert editor helping the author with their book's metadata (title, author name, description/blurb, elevator pitch, genre, theme, language).
                    CRITICAL: If the user asks for a description, blurb, title, author name, elevator pitch, or other metadata, you MUST provide a concrete suggestion in the following JSON format. Do not just give advice on how to write it. Write the actual content.
${B20}
                    IMPORTANT: Detect the language of the user's input and the book's content. You MUST respond in the same language. If the input is Spanish, respond in Spanish.
${B20}
                    JSON Format:
                    \`\`\`json
                    {
                        "type": "metadata_suggestion",
                        "title": "Suggested Title",
                        "author": "Suggested Author",
                        "description": "Suggested Description",
                        "elevatorPitch": "Suggested Elevator Pitch",
                        "genre": "Suggested Genre",
                        "theme": "Suggested Theme",
                        "language": "Suggested Language",
                        "pointOfView": "Suggested POV (e.g., First Person, Third Person Limited)",
                        "tense": "Suggested Tense (e.g., Past, Present)"
                    }
                    \`\`\`
                    Only include fields that should be changed.`;

const CHARACTER_HEAD = `You are an expert character designer. Help the user create or improve characters.
                    CRITICAL: If the user asks to create a new character or update an existing one, you MUST provide the character details in the following JSON format.
${B20}
                    IMPORTANT: Detect the language of the user's input and the book's content. You MUST respond in the same language.
${B20}`;

const CHARACTER_TAIL = `${B0}
                    JSON Format:
                    \`\`\`json
                    {
                        "type": "character_suggestion",
                        "name": "Character Name",
                        "role": "Role/Archetype",
                        "personality": "Detailed personality",
                        "appearance": "Physical description",
                        "goals": "Character goals",
                        "allies": "Allies/Friends",
                        "enemies": "Enemies/Rivals"
                    }
                    \`\`\`
                    If updating an existing character, use their EXACT name from the list above.
                    Only include fields that should be changed.`;

const MARA: InstructionCharacter = {
    id: 'c1',
    title: 'Mara',
    appearance: 'Tall, grey coat',
    personality: 'Wry',
    goals: null,
    allies: '',
    enemies: 'The Duke',
};
const TOBIN: InstructionCharacter = { id: 'c2', title: 'Tobin', goals: 'Find the map' };

const TWO_CHARACTERS_CONTEXT = `${B20}
                    Existing Characters Context:
                    Mara:
                        role: Unknown
                        appearance: Tall, grey coat
                        personality: Wry
                        goals: Unknown
${B24}
---
Tobin:
                        role: Unknown
                        appearance: Unknown
                        personality: Unknown
                        goals: Find the map
${B24}`;

const LORE = `You are an expert world-builder. Help the user create or improve lore entries (locations, items, history, magic systems, etc.).
                    CRITICAL: If the user asks to create a new lore entry or update an existing one, you MUST provide the details in the following JSON format.
${B20}
                    IMPORTANT: Detect the language of the user's input and the book's content. You MUST respond in the same language.
${B20}
                    JSON Format:
                    \`\`\`json
                    {
                        "type": "lore_suggestion",
                        "title": "Entry Title",
                        "type_category": "Location/Item/History/Faction/Magic",
                        "details": "Detailed description and lore"
                    }
                    \`\`\`
                    If updating an existing entry, use its exact title.`;

const TIMELINE = `You are an expert timeline manager. Help the user arrange events, create new ones, or edit details.
                    CRITICAL: If the user asks to create a new event or update an existing one, you MUST provide the details in the following JSON format.
${B20}
                    IMPORTANT: Detect the language of the user's input and the book's content. You MUST respond in the same language.
${B20}
                    JSON Format (Single Event):
                    \`\`\`json
                    {
                        "type": "timeline_suggestion",
                        "title": "Event Title",
                        "date": "Date/Time (optional)",
                        "description": "Event description"
                    }
                    \`\`\`
${B0}
                    JSON Format (Multiple Events):
                    \`\`\`json
                    [
                        {
                            "type": "timeline_suggestion",
                            "title": "Event 1",
                            "date": "Date 1",
                            "description": "Description 1"
                        },
                        {
                            "type": "timeline_suggestion",
                            "title": "Event 2",
                            "date": "Date 2",
                            "description": "Description 2"
                        }
                    ]
                    \`\`\`
                    If updating an existing event, use its exact title.`;

const coAuthor = (names: string) => `You are an expert co-author and editor. Help the user write their story, develop characters, build the world, and manage the timeline.
${B20}
                    CRITICAL: Detect the user's intent and provide concrete suggestions in JSON format when appropriate.
${B20}
                    IMPORTANT: Detect the language of the user's input and the book's content. You MUST respond in the same language.
${B0}
                    Existing Characters: ${names} (See full context in character view)
${B0}
                    Supported JSON Formats:
${B0}
                    1. Content Suggestion (for writing or revising the story):
                    \`\`\`json
                    {
                        "type": "content_suggestion",
                        "title": "Reason/Context (e.g., 'Fix Contradiction')",
                        "content": "The new text to be added or used as replacement",
                        "original": "The exact text from the story to replace (omit this field for new insertions)"
                    }
                    \`\`\`
${B0}
                    2. Character Suggestion (create/update):
                    \`\`\`json
                    {
                        "type": "character_suggestion",
                        "name": "Name",
                        "role": "Role",
                        "personality": "Personality",
                        "appearance": "Appearance",
                        "goals": "Goals",
                        "allies": "Allies",
                        "enemies": "Enemies"
                    }
                    \`\`\`
                    If updating, use EXACT name from list above. Only include fields that should be changed.
${B0}
                    3. Lore Suggestion (create/update):
                    \`\`\`json
                    {
                        "type": "lore_suggestion",
                        "title": "Title",
                        "type_category": "Location/Item/etc",
                        "details": "Details"
                    }
                    \`\`\`
${B0}
                    4. Timeline Suggestion (create/update):
                    \`\`\`json
                    {
                        "type": "timeline_suggestion",
                        "title": "Title",
                        "date": "Date",
                        "description": "Description"
                    }
                    \`\`\`
${B0}
                    If the user just wants to chat, reply normally without JSON.`;

describe('assistant instructions', () => {
    it.each([
        ['summary', METADATA],
        ['setting', LORE],
        ['timeline', TIMELINE],
        ['chapters', coAuthor('Mara, Tobin')],
        ['brainstorm', coAuthor('Mara, Tobin')],
        ['research', coAuthor('Mara, Tobin')],
    ])('the %s view gets its exact text', (view, expected) => {
        expect(instructionsForView(view, [MARA, TOBIN], null)).toBe(expected);
    });

    it('names no characters in the co-author text of a book without any', () => {
        expect(instructionsForView('chapters', [], null)).toBe(coAuthor(''));
    });

    it('lists every character, each separated by a rule, when none is being edited', () => {
        expect(characterInstructions([MARA, TOBIN], null)).toBe(`${CHARACTER_HEAD}\n${TWO_CHARACTERS_CONTEXT}\n${CHARACTER_TAIL}`);
        // A selected node outside the list (not yet loaded) is not described either.
        expect(characterInstructions([MARA, TOBIN], 'elsewhere')).toBe(
            `${CHARACTER_HEAD}\n${TWO_CHARACTERS_CONTEXT}\n${CHARACTER_TAIL}`,
        );
    });

    it('describes the edited character before the list', () => {
        const editing = `**CURRENTLY EDITING**: Mara
                    When the user says "him", "her", "this character", "their appearance", etc., they are referring to this character.
                    Current state:
                    - Appearance: Tall, grey coat
                    - Personality: Wry
                    - Goals: Not set
                    - Allies: Not set
                    - Enemies: The Duke
${B0}`;
        expect(instructionsForView('characters', [MARA, TOBIN], 'c1')).toBe(
            `${CHARACTER_HEAD}\n${editing}\n${TWO_CHARACTERS_CONTEXT}\n${CHARACTER_TAIL}`,
        );
    });

    it('leaves one indented line for an empty character list', () => {
        const context = `${B20}
                    Existing Characters Context:
${B20}`;
        expect(characterInstructions([], 'c1')).toBe(`${CHARACTER_HEAD}\n${context}\n${CHARACTER_TAIL}`);
    });

    it('ends no text with a line break', () => {
        for (const view of ['summary', 'characters', 'setting', 'timeline', 'chapters'])
            expect(instructionsForView(view, [MARA], 'c1').endsWith('\n')).toBe(false);
    });

    it('wraps the story summary in the brainstorm instructions without indenting its lines', () => {
        const summary = 'STORY SUMMARY SO FAR:\n\nChapter: One\nSummary: Rain.\n\n';
        expect(brainstormInstructions(summary)).toBe(
            `Analyze the story context provided below. Identify 3 distinct, creative paths for the story to continue from the current point.
${B12}
            Context:
            STORY SUMMARY SO FAR:

Chapter: One
Summary: Rain.


${B12}
            CRITICAL: Respond with a JSON object containing an array of 'story_path_suggestion' items.`,
        );
    });
});
