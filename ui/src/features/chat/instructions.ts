// The instructions sent with each assistant turn, chosen by the active view, and the brainstorm's.
// The model is shown exact JSON shapes that the chat panel turns into cards, so every line and its
// indentation is part of the text: each builder lays its lines out from (indent, text) pairs and
// joins them without a final line break.

/** A character as the assistant's list holds it: the node's fields overlaid by its profile's. */
export interface InstructionCharacter {
    id: string;
    title: string;
    role?: string | null;
    appearance?: string | null;
    personality?: string | null;
    goals?: string | null;
    allies?: string | null;
    enemies?: string | null;
}

type Line = readonly [indent: number, text: string];
type Pair = readonly [key: string, value: string];

const BODY = 20;
const BLOCK_STEP = 4;

function render(lines: readonly Line[]): string {
    return lines.map(([indent, text]) => ' '.repeat(indent) + text).join('\n');
}

function pairLines(indent: number, pairs: readonly Pair[]): Line[] {
    return pairs.map(([key, value], index) => [
        indent,
        `${JSON.stringify(key)}: ${JSON.stringify(value)}${index < pairs.length - 1 ? ',' : ''}`,
    ]);
}

/** A fenced JSON example of one object. */
function objectBlock(indent: number, pairs: readonly Pair[]): Line[] {
    return [[indent, '```json'], [indent, '{'], ...pairLines(indent + BLOCK_STEP, pairs), [indent, '}'], [indent, '```']];
}

/** A fenced JSON example of a list of objects. */
function listBlock(indent: number, objects: readonly (readonly Pair[])[]): Line[] {
    const inner = indent + BLOCK_STEP;
    const items = objects.flatMap((pairs, index): Line[] => [
        [inner, '{'],
        ...pairLines(inner + BLOCK_STEP, pairs),
        [inner, index < objects.length - 1 ? '},' : '}'],
    ]);
    return [[indent, '```json'], [indent, '['], ...items, [indent, ']'], [indent, '```']];
}

const METADATA_PAIRS: Pair[] = [
    ['type', 'metadata_suggestion'],
    ['title', 'Suggested Title'],
    ['author', 'Suggested Author'],
    ['description', 'Suggested Description'],
    ['elevatorPitch', 'Suggested Elevator Pitch'],
    ['genre', 'Suggested Genre'],
    ['theme', 'Suggested Theme'],
    ['language', 'Suggested Language'],
    ['pointOfView', 'Suggested POV (e.g., First Person, Third Person Limited)'],
    ['tense', 'Suggested Tense (e.g., Past, Present)'],
];

const CHARACTER_PAIRS: Pair[] = [
    ['type', 'character_suggestion'],
    ['name', 'Character Name'],
    ['role', 'Role/Archetype'],
    ['personality', 'Detailed personality'],
    ['appearance', 'Physical description'],
    ['goals', 'Character goals'],
    ['allies', 'Allies/Friends'],
    ['enemies', 'Enemies/Rivals'],
];

const LORE_PAIRS: Pair[] = [
    ['type', 'lore_suggestion'],
    ['title', 'Entry Title'],
    ['type_category', 'Location/Item/History/Faction/Magic'],
    ['details', 'Detailed description and lore'],
];

const EVENT_PAIRS: Pair[] = [
    ['type', 'timeline_suggestion'],
    ['title', 'Event Title'],
    ['date', 'Date/Time (optional)'],
    ['description', 'Event description'],
];

const numberedEvent = (n: number): Pair[] => [
    ['type', 'timeline_suggestion'],
    ['title', `Event ${n}`],
    ['date', `Date ${n}`],
    ['description', `Description ${n}`],
];

const CONTENT_PAIRS: Pair[] = [
    ['type', 'content_suggestion'],
    ['title', "Reason/Context (e.g., 'Fix Contradiction')"],
    ['content', 'The new text to be added or used as replacement'],
    ['original', 'The exact text from the story to replace (omit this field for new insertions)'],
];

const SHORT_CHARACTER_PAIRS: Pair[] = [
    ['type', 'character_suggestion'],
    ['name', 'Name'],
    ['role', 'Role'],
    ['personality', 'Personality'],
    ['appearance', 'Appearance'],
    ['goals', 'Goals'],
    ['allies', 'Allies'],
    ['enemies', 'Enemies'],
];

const SHORT_LORE_PAIRS: Pair[] = [
    ['type', 'lore_suggestion'],
    ['title', 'Title'],
    ['type_category', 'Location/Item/etc'],
    ['details', 'Details'],
];

const SHORT_EVENT_PAIRS: Pair[] = [
    ['type', 'timeline_suggestion'],
    ['title', 'Title'],
    ['date', 'Date'],
    ['description', 'Description'],
];

const SAME_LANGUAGE =
    "IMPORTANT: Detect the language of the user's input and the book's content. You MUST respond in the same language.";

export function metadataInstructions(): string {
    return render([
        [
            0,
            "You are an expert editor helping the author with their book's metadata (title, author name, description/blurb, elevator pitch, genre, theme, language).",
        ],
        [
            BODY,
            'CRITICAL: If the user asks for a description, blurb, title, author name, elevator pitch, or other metadata, you MUST provide a concrete suggestion in the following JSON format. Do not just give advice on how to write it. Write the actual content.',
        ],
        [BODY, ''],
        [BODY, `${SAME_LANGUAGE} If the input is Spanish, respond in Spanish.`],
        [BODY, ''],
        [BODY, 'JSON Format:'],
        ...objectBlock(BODY, METADATA_PAIRS),
        [BODY, 'Only include fields that should be changed.'],
    ]);
}

function editingLines(character: InstructionCharacter): Line[] {
    const state = (value: string | null | undefined) => value || 'Not set';
    return [
        [0, `**CURRENTLY EDITING**: ${character.title}`],
        [
            BODY,
            'When the user says "him", "her", "this character", "their appearance", etc., they are referring to this character.',
        ],
        [BODY, 'Current state:'],
        [BODY, `- Appearance: ${state(character.appearance)}`],
        [BODY, `- Personality: ${state(character.personality)}`],
        [BODY, `- Goals: ${state(character.goals)}`],
        [BODY, `- Allies: ${state(character.allies)}`],
        [BODY, `- Enemies: ${state(character.enemies)}`],
        [0, ''],
    ];
}

function characterContextLines(characters: readonly InstructionCharacter[]): Line[] {
    // An empty list leaves the line its entries would have started.
    if (characters.length === 0) return [[BODY, '']];
    const known = (value: string | null | undefined) => value || 'Unknown';
    const field = BODY + BLOCK_STEP;
    return characters.flatMap((character, index): Line[] => [
        ...(index > 0 ? ([[0, '---']] as Line[]) : []),
        [index === 0 ? BODY : 0, `${character.title}:`],
        [field, `role: ${known(character.role)}`],
        [field, `appearance: ${known(character.appearance)}`],
        [field, `personality: ${known(character.personality)}`],
        [field, `goals: ${known(character.goals)}`],
        [field, ''],
    ]);
}

/** `activeCharacterId`: the character open in the characters view; it is described only when listed. */
export function characterInstructions(
    characters: readonly InstructionCharacter[],
    activeCharacterId: string | null | undefined,
): string {
    const edited = activeCharacterId ? characters.find((c) => c.id === activeCharacterId) : undefined;
    return render([
        [0, 'You are an expert character designer. Help the user create or improve characters.'],
        [
            BODY,
            'CRITICAL: If the user asks to create a new character or update an existing one, you MUST provide the character details in the following JSON format.',
        ],
        [BODY, ''],
        [BODY, SAME_LANGUAGE],
        [BODY, ''],
        ...(edited ? editingLines(edited) : []),
        [BODY, ''],
        [BODY, 'Existing Characters Context:'],
        ...characterContextLines(characters),
        [0, ''],
        [BODY, 'JSON Format:'],
        ...objectBlock(BODY, CHARACTER_PAIRS),
        [BODY, 'If updating an existing character, use their EXACT name from the list above.'],
        [BODY, 'Only include fields that should be changed.'],
    ]);
}

export function loreInstructions(): string {
    return render([
        [
            0,
            'You are an expert world-builder. Help the user create or improve lore entries (locations, items, history, magic systems, etc.).',
        ],
        [
            BODY,
            'CRITICAL: If the user asks to create a new lore entry or update an existing one, you MUST provide the details in the following JSON format.',
        ],
        [BODY, ''],
        [BODY, SAME_LANGUAGE],
        [BODY, ''],
        [BODY, 'JSON Format:'],
        ...objectBlock(BODY, LORE_PAIRS),
        [BODY, 'If updating an existing entry, use its exact title.'],
    ]);
}

export function timelineInstructions(): string {
    return render([
        [0, 'You are an expert timeline manager. Help the user arrange events, create new ones, or edit details.'],
        [
            BODY,
            'CRITICAL: If the user asks to create a new event or update an existing one, you MUST provide the details in the following JSON format.',
        ],
        [BODY, ''],
        [BODY, SAME_LANGUAGE],
        [BODY, ''],
        [BODY, 'JSON Format (Single Event):'],
        ...objectBlock(BODY, EVENT_PAIRS),
        [0, ''],
        [BODY, 'JSON Format (Multiple Events):'],
        ...listBlock(BODY, [numberedEvent(1), numberedEvent(2)]),
        [BODY, 'If updating an existing event, use its exact title.'],
    ]);
}

export function coAuthorInstructions(characters: readonly InstructionCharacter[]): string {
    return render([
        [
            0,
            'You are an expert co-author and editor. Help the user write their story, develop characters, build the world, and manage the timeline.',
        ],
        [BODY, ''],
        [BODY, "CRITICAL: Detect the user's intent and provide concrete suggestions in JSON format when appropriate."],
        [BODY, ''],
        [BODY, SAME_LANGUAGE],
        [0, ''],
        [
            BODY,
            `Existing Characters: ${characters.map((c) => c.title).join(', ')} (See full context in character view)`,
        ],
        [0, ''],
        [BODY, 'Supported JSON Formats:'],
        [0, ''],
        [BODY, '1. Content Suggestion (for writing or revising the story):'],
        ...objectBlock(BODY, CONTENT_PAIRS),
        [0, ''],
        [BODY, '2. Character Suggestion (create/update):'],
        ...objectBlock(BODY, SHORT_CHARACTER_PAIRS),
        [BODY, 'If updating, use EXACT name from list above. Only include fields that should be changed.'],
        [0, ''],
        [BODY, '3. Lore Suggestion (create/update):'],
        ...objectBlock(BODY, SHORT_LORE_PAIRS),
        [0, ''],
        [BODY, '4. Timeline Suggestion (create/update):'],
        ...objectBlock(BODY, SHORT_EVENT_PAIRS),
        [0, ''],
        [BODY, 'If the user just wants to chat, reply normally without JSON.'],
    ]);
}

/** The instructions of an ordinary turn in the given view. */
export function instructionsForView(
    view: string,
    characters: readonly InstructionCharacter[],
    activeCharacterId: string | null | undefined,
): string {
    switch (view) {
        case 'summary':
            return metadataInstructions();
        case 'characters':
            return characterInstructions(characters, activeCharacterId);
        case 'setting':
            return loreInstructions();
        case 'timeline':
            return timelineInstructions();
        default:
            return coAuthorInstructions(characters);
    }
}

const BRAINSTORM_INDENT = 12;

/** `storySummary` keeps its own lines unindented; it ends with two line breaks. */
export function brainstormInstructions(storySummary: string): string {
    return render([
        [
            0,
            'Analyze the story context provided below. Identify 3 distinct, creative paths for the story to continue from the current point.',
        ],
        [BRAINSTORM_INDENT, ''],
        [BRAINSTORM_INDENT, 'Context:'],
        [BRAINSTORM_INDENT, storySummary],
        [BRAINSTORM_INDENT, ''],
        [
            BRAINSTORM_INDENT,
            "CRITICAL: Respond with a JSON object containing an array of 'story_path_suggestion' items.",
        ],
    ]);
}
