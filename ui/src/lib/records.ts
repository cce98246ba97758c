// The records the backend sends, with its snake_case field names, written once for every screen.
// Optional database columns arrive as null; bytes travel as arrays of integers 0 to 255 and pictures
// are read into a Uint8Array as they arrive (lib/byteArrays). Fields with
// a fixed set of texts are checked once, as the answer arrives (the parse functions at the end), so
// a screen can trust the union it is given.

export type Bytes = Uint8Array<ArrayBuffer>;

export type ProjectType = 'fiction' | 'non-fiction';

export interface Book {
    id: string;
    title: string;
    author: string | null;
    description: string | null;
    elevator_pitch: string | null;
    genre: string | null;
    theme: string | null;
    project_type: string | null;
    language: string | null;
    point_of_view: string | null;
    tense: string | null;
}

export const NODE_TYPES = ['section', 'chapter', 'scene', 'folder', 'note', 'character', 'setting'] as const;
export type NodeType = (typeof NODE_TYPES)[number];

export interface Node {
    id: string;
    book_id: string;
    parent_id: string | null;
    type: NodeType;
    title: string;
    content: string | null;
    order_index: number;
    word_count: number;
    status: string;
    point_of_view: string | null;
    tense: string | null;
    summary: string | null;
    last_summarized_at: string | null;
    updated_at: string | null;
    chapter_notes: string | null;
}

export interface CharacterProfile {
    node_id: string;
    goals: string | null;
    personality: string | null;
    appearance: string | null;
    allies: string | null;
    enemies: string | null;
    image_data: Bytes | null;
    /** JSON text of an ImageMetadata for a generated picture. */
    image_metadata: string | null;
}

export interface ImageMetadata {
    prompt: string;
    style_preset: string;
}

export interface SettingProfile {
    node_id: string;
    setting_type: string | null;
    details: string | null;
}

export interface TimelineEvent {
    id: string;
    book_id: string;
    title: string;
    description: string | null;
    date: string | null;
    order_index: number;
}

export const AWARENESS_LEVELS = ['present', 'learned_about', 'unaware'] as const;
export type AwarenessLevel = (typeof AWARENESS_LEVELS)[number];

export interface EventCharacter {
    character_id: string;
    character_name: string;
    awareness_level: AwarenessLevel;
    perspective_notes: string | null;
}

export interface Tag {
    id: string;
    book_id: string;
    name: string;
    color: string | null;
}

export interface NodeTag {
    node_id: string;
    tag_id: string;
}

export interface ProjectStyle {
    id: string;
    book_id: string;
    name: string;
    prompt: string;
    created_at: string | null;
}

export interface BookCover {
    book_id: string;
    image_data: Bytes | null;
    image_metadata: string | null;
}

export interface ProjectSnapshotHeader {
    id: string;
    book_id: string;
    description: string | null;
    created_at: string;
}

export interface ProjectState {
    book: Book;
    nodes: Node[];
    character_profiles: CharacterProfile[];
    setting_profiles: SettingProfile[];
    timeline_events: TimelineEvent[];
    tags: Tag[];
    node_tags: NodeTag[];
}

export interface Conversation {
    id: string;
    character_id: string;
    created_at: string;
}

export interface BookConversation {
    id: string;
    book_id: string;
    created_at: string;
}

export const CHAT_ROLES = ['user', 'assistant'] as const;
export type ChatRole = (typeof CHAT_ROLES)[number];

export interface ChatMessage {
    id: string;
    conversation_id: string;
    role: ChatRole;
    content: string;
    created_at: string;
    /** JSON text, or null (always null in a character chat). */
    metadata: string | null;
}

// ---- AI provider settings ----

export type ProviderConfig =
    | { type: 'Ollama'; base_url: string; model: string }
    | { type: 'OpenAI'; api_key: string; model: string }
    | { type: 'Anthropic'; api_key: string; model: string }
    | { type: 'GoogleGemini'; api_key: string; model: string }
    | { type: 'OpenRouter'; api_key: string; model: string }
    | { type: 'OpenAICompatible'; api_key: string; base_url: string; model: string }
    | { type: 'Cloud'; model: string };

export type ProviderType = ProviderConfig['type'];

export interface CloudStatus {
    connected: boolean;
}

export interface ActionResult {
    success: boolean;
    message: string;
}

export interface SystemSpecs {
    total_memory: number;
    used_memory: number;
    cpu_cores: number;
    os_name: string;
    gpu_info: string | null;
}

export interface RecommendedModel {
    name: string;
    description: string;
    min_ram_gb: number;
    size_gb: number;
}

export interface OllamaStatus {
    is_running: boolean;
    version: string | null;
}

export interface OllamaPullProgress {
    status: string;
    digest: string | null;
    total: number | null;
    completed: number | null;
}

// ---- AI generators ----

export interface GeneratedCharacterProfile {
    name: string;
    personality: string;
    goals: string;
    appearance: string;
    allies: string;
    enemies: string;
}

export interface GeneratedLore {
    title: string;
    type: string;
    details: string;
}

export interface ExtractedEntity {
    name: string;
    type: string;
    context: string;
}

export interface TimelineIssue {
    issue_type: string;
    description: string;
    suggestion: string;
    severity: string;
}

export interface SuggestedEventCharacter {
    name: string;
    awareness_level: string;
}

export interface SuggestedEvent {
    title: string;
    date: string;
    description: string;
    characters: SuggestedEventCharacter[];
}

export interface SuggestedCharacter {
    name: string;
    role: string;
    description: string;
    personality: string;
    goals: string;
    appearance: string;
    allies: string;
    enemies: string;
}

export interface SuggestedResearchTopic {
    title: string;
    query: string;
    reason: string;
}

// ---- Research ----

export const RESEARCH_SOURCE_TYPES = ['llm_knowledge', 'web'] as const;
export type ResearchSourceType = (typeof RESEARCH_SOURCE_TYPES)[number];

export interface ResearchSource {
    url: string;
    title: string;
    raw_content: string;
    summary: string;
    is_quality: boolean;
    source_type: ResearchSourceType;
}

export const RESEARCH_STATUSES = ['draft', 'canon', 'archived'] as const;
export type ResearchStatus = (typeof RESEARCH_STATUSES)[number];

export interface ResearchCard {
    id: string;
    project_id: string;
    title: string;
    query: string;
    content: string;
    /** JSON text of a list of URL texts. */
    source_urls: string;
    status: ResearchStatus;
    created_at: string;
    updated_at: string;
}

// ---- checks of the answers ----

/** A record whose field holds a text outside its set: the call fails with this message. */
function checkOneOf(values: readonly string[], record: unknown, field: string, what: string): void {
    const value = (record as Record<string, unknown> | null)?.[field];
    if (typeof value !== 'string' || !values.includes(value))
        throw new Error(`Unexpected ${what} in the backend's answer: ${JSON.stringify(value)}`);
}

function checker<T>(values: readonly string[], field: string, what: string) {
    const one = (raw: unknown): T => {
        checkOneOf(values, raw, field, what);
        return raw as T;
    };
    const list = (raw: unknown): T[] => {
        if (!Array.isArray(raw)) throw new Error(`Expected a list in the backend's answer where ${what}s belong`);
        return raw.map(one);
    };
    return { one, list };
}

const nodes = checker<Node>(NODE_TYPES, 'type', 'node type');
export const parseNode = nodes.one;
export const parseNodes = nodes.list;
export const parseNodeOrNull = (raw: unknown): Node | null => (raw === null ? null : nodes.one(raw));
export const parseEventCharacters = checker<EventCharacter>(AWARENESS_LEVELS, 'awareness_level', 'awareness level').list;
export const parseChatMessages = checker<ChatMessage>(CHAT_ROLES, 'role', 'message role').list;
export const parseResearchSources = checker<ResearchSource>(RESEARCH_SOURCE_TYPES, 'source_type', 'source type').list;
export const parseResearchCards = checker<ResearchCard>(RESEARCH_STATUSES, 'status', 'research status').list;
