// The interface's one road to the backend: one method per command. Required arguments come in the
// order of the command's keys; a command with several optional texts takes one object, so two texts
// cannot trade places unseen. Records with fields of a fixed set of texts are checked as they
// arrive; other results and error message strings pass through unchanged. Nothing is cached,
// retried or timed out here.
import { invokeCommand, invokeCommandBytes } from './bridge';
import { Base64Bytes, readBytes, readRecordWithBytes } from './byteArrays';
import {
    parseChatMessages,
    parseEventCharacters,
    parseNodeOrNull,
    parseNodes,
    parseResearchCards,
    parseResearchSources,
} from './records';
import type {
    ActionResult,
    AwarenessLevel,
    Book,
    BookConversation,
    BookCover,
    Bytes,
    CharacterProfile,
    CloudStatus,
    Conversation,
    ExtractedEntity,
    GeneratedCharacterProfile,
    GeneratedLore,
    NodeType,
    OllamaStatus,
    ProjectSnapshotHeader,
    ProjectStyle,
    ProviderConfig,
    RecommendedModel,
    ResearchStatus,
    SettingProfile,
    SuggestedCharacter,
    SuggestedEvent,
    SuggestedResearchTopic,
    SystemSpecs,
    Tag,
    TimelineEvent,
    TimelineIssue,
} from './records';

/**
 * Every command the client calls, with how the backend runs it: at once on the main thread, or as
 * a task on the pool, answered when it ends (after the events it sent). A test holds this table to
 * the backend's own.
 */
export type CommandMode = 'atOnce' | 'task';

export const COMMAND_MODES = {
    add_book_chat_message: 'atOnce',
    add_character_to_event: 'atOnce',
    ai_analyze_timeline_consistency: 'task',
    ai_continue_writing_stream: 'task',
    ai_extract_entities: 'task',
    ai_generate_character_profile: 'task',
    ai_generate_lore: 'task',
    ai_guess_style_from_image: 'task',
    ai_rewrite_selection: 'task',
    ai_rewrite_selection_stream: 'task',
    ai_suggest_characters: 'task',
    ai_suggest_cover_prompt: 'task',
    ai_suggest_research_topics: 'task',
    ai_suggest_timeline_events: 'task',
    ai_test_language: 'task',
    check_ollama_status: 'task',
    cloud_backup: 'task',
    cloud_logout: 'task',
    create_book: 'atOnce',
    create_book_conversation: 'atOnce',
    create_character: 'atOnce',
    create_character_conversation: 'atOnce',
    create_character_perspective: 'atOnce',
    create_node: 'atOnce',
    create_project_snapshot: 'atOnce',
    create_project_style: 'atOnce',
    create_research_card: 'atOnce',
    create_setting: 'atOnce',
    create_tag: 'atOnce',
    create_timeline_event: 'atOnce',
    delete_book: 'task',
    delete_book_conversation: 'atOnce',
    delete_conversation: 'atOnce',
    delete_node: 'task',
    delete_project_snapshot: 'atOnce',
    delete_project_style: 'atOnce',
    delete_research_card: 'atOnce',
    delete_tag: 'atOnce',
    delete_timeline_event: 'atOnce',
    export_book_docx: 'task',
    export_book_epub: 'task',
    export_book_json: 'atOnce',
    export_book_pdf: 'task',
    export_chapter_markdown: 'atOnce',
    generate_book_cover: 'task',
    generate_character_image: 'task',
    get_all_llm_providers: 'task',
    get_book_conversation_messages: 'atOnce',
    get_book_conversations: 'atOnce',
    get_book_cover: 'atOnce',
    get_books: 'atOnce',
    get_character_conversations: 'atOnce',
    get_character_profile: 'atOnce',
    get_character_timeline: 'atOnce',
    get_cloud_status: 'task',
    get_conversation_messages: 'atOnce',
    get_event_characters: 'atOnce',
    get_llm_provider: 'task',
    get_node: 'atOnce',
    get_nodes: 'atOnce',
    get_nodes_by_type: 'atOnce',
    get_project_snapshots: 'atOnce',
    get_project_styles: 'atOnce',
    get_recommended_models: 'task',
    get_research_cards: 'atOnce',
    get_setting_profile: 'atOnce',
    get_system_specs: 'atOnce',
    get_tags: 'atOnce',
    get_tags_for_node: 'atOnce',
    get_timeline_events: 'atOnce',
    import_book_json: 'atOnce',
    import_manuscript: 'task',
    import_manuscript_from_text: 'task',
    install_ollama: 'task',
    open_file_dialog: 'task',
    pull_ollama_model: 'task',
    read_file: 'task',
    read_file_binary: 'task',
    reindex_project_vectors: 'task',
    remove_character_from_event: 'atOnce',
    reorder_nodes: 'atOnce',
    restore_backup: 'task',
    restore_project_snapshot: 'task',
    run_research_task: 'task',
    save_file_dialog: 'task',
    search_nodes: 'atOnce',
    search_vector_store: 'task',
    send_character_message_stream: 'task',
    send_editor_message_stream: 'task',
    set_llm_provider: 'task',
    set_node_tags: 'atOnce',
    update_book_chat_message_metadata: 'atOnce',
    update_book_metadata: 'atOnce',
    update_character_perspective: 'atOnce',
    update_character_profile: 'task',
    update_node_content: 'task',
    update_node_metadata: 'atOnce',
    update_node_notes: 'atOnce',
    update_node_status: 'atOnce',
    update_node_summary: 'atOnce',
    update_node_title: 'atOnce',
    update_research_card: 'atOnce',
    update_research_card_status: 'task',
    update_setting_profile: 'atOnce',
    update_timeline_event: 'atOnce',
    upload_book_cover: 'task',
    upload_character_image: 'task',
    validate_llm_connection: 'task',
    write_file: 'task',
} as const satisfies Record<string, CommandMode>;

export type CommandName = keyof typeof COMMAND_MODES;

// A key left without a value is not sent at all; null is sent as null.
function call<T>(cmd: CommandName, args: Record<string, unknown> = {}): Promise<T> {
    const sent: Record<string, unknown> = {};
    for (const [key, value] of Object.entries(args)) {
        if (value !== undefined) sent[key] = value;
    }
    return invokeCommand<T>(cmd, sent);
}

// For answers holding records with fields of a fixed set of texts: checked here, once.
async function parsed<T>(cmd: CommandName, args: Record<string, unknown>, parse: (raw: unknown) => T): Promise<T> {
    return parse(await call<unknown>(cmd, args));
}

// For answers of one record holding a picture: its bytes arrive as a Uint8Array, read a slice at a time.
async function withPicture<T>(cmd: CommandName, args: Record<string, unknown>): Promise<T> {
    return readRecordWithBytes<T>(await invokeCommandBytes(cmd, args), 'image_data');
}

// For the commands whose answer the interface has no use for.
async function callVoid(cmd: CommandName, args: Record<string, unknown>): Promise<void> {
    await call<unknown>(cmd, args);
}

type Opt<T> = T | null | undefined;

/** A field left out (undefined) is not sent and stays as stored; null is sent as null. */
export interface BookMetadataFields {
    title?: Opt<string>;
    author?: Opt<string>;
    description?: Opt<string>;
    elevatorPitch?: Opt<string>;
    genre?: Opt<string>;
    theme?: Opt<string>;
    projectType?: Opt<string>;
    language?: Opt<string>;
    pointOfView?: Opt<string>;
    tense?: Opt<string>;
}

export interface NewNode {
    bookId: string;
    parentId?: Opt<string>;
    type: NodeType;
    title: string;
    orderIndex: number;
    summary?: Opt<string>;
    chapterNotes?: Opt<string>;
    content?: Opt<string>;
}

export interface CharacterProfileFields {
    goals?: Opt<string>;
    personality?: Opt<string>;
    appearance?: Opt<string>;
    allies?: Opt<string>;
    enemies?: Opt<string>;
}

export interface TimelineEventFields {
    title?: Opt<string>;
    description?: Opt<string>;
    date?: Opt<string>;
}

interface Perspective {
    eventId: string;
    characterId: string;
    perspectiveNotes?: Opt<string>;
    learnedAtOrder?: Opt<number>;
}

export interface RewriteRequest {
    bookId: string;
    nodeId: string;
    selectedText: string;
    instruction: string;
    textBefore: string;
    textAfter: string;
}

export interface ContinueRequest {
    bookId: string;
    nodeId: string;
    textBefore: string;
    textAfter: string;
    previousContext?: Opt<string>;
    instruction?: Opt<string>;
}

export interface EditorMessage {
    conversationId: string;
    bookId: string;
    userMessage: string;
    systemPrompt?: Opt<string>;
    modelOverride?: Opt<string>;
    nodeId?: Opt<string>;
}

export const api = {
    // Books
    createBook: (title: string, author: Opt<string>, projectType?: Opt<string>) =>
        call<string>('create_book', { title, author, projectType }),
    getBooks: () => call<Book[]>('get_books'),
    deleteBook: (bookId: string) => call<void>('delete_book', { bookId }),
    updateBookMetadata: (bookId: string, fields: BookMetadataFields) =>
        call<void>('update_book_metadata', { bookId, ...fields }),
    updateNodeMetadata: (nodeId: string, pointOfView: Opt<string>, tense: Opt<string>) =>
        call<void>('update_node_metadata', { nodeId, pointOfView, tense }),

    // Node tree
    createNode: (node: NewNode) => call<string>('create_node', { ...node }),
    getNodes: (bookId: string) => parsed('get_nodes', { bookId }, parseNodes),
    getNodesByType: (bookId: string, nodeType: NodeType) => parsed('get_nodes_by_type', { bookId, nodeType }, parseNodes),
    getNode: (nodeId: string) => parsed('get_node', { nodeId }, parseNodeOrNull),
    updateNodeContent: (nodeId: string, content: string) => callVoid('update_node_content', { nodeId, content }),
    updateNodeTitle: (nodeId: string, title: string) => callVoid('update_node_title', { nodeId, title }),
    updateNodeStatus: (nodeId: string, status: string) => callVoid('update_node_status', { nodeId, status }),
    updateNodeSummary: (nodeId: string, summary: string) => callVoid('update_node_summary', { nodeId, summary }),
    updateNodeNotes: (nodeId: string, notes: string) => callVoid('update_node_notes', { nodeId, notes }),
    deleteNode: (nodeId: string) => callVoid('delete_node', { nodeId }),
    reorderNodes: (nodeId: string, newParentId: Opt<string>, newOrderIndex: number) =>
        callVoid('reorder_nodes', { nodeId, newParentId, newOrderIndex }),
    searchNodes: (bookId: string, query: string) => parsed('search_nodes', { bookId, query }, parseNodes),

    // Files, import and export
    exportBookJson: (bookId: string) => call<string>('export_book_json', { bookId }),
    importBookJson: (jsonData: string) => call<string>('import_book_json', { jsonData }),
    exportChapterMarkdown: (nodeId: string) => call<string>('export_chapter_markdown', { nodeId }),
    saveFileDialog: (defaultFilename: string) => call<string | null>('save_file_dialog', { defaultFilename }),
    openFileDialog: (label?: Opt<string>, extensions?: Opt<string[]>) =>
        call<string | null>('open_file_dialog', { label, extensions }),
    writeFile: (path: string, content: string) => callVoid('write_file', { path, content }),
    readFile: (path: string) => call<string>('read_file', { path }),
    /** A file's bytes; a large file's answer is read a slice at a time. */
    readFileBinary: async (path: string) => readBytes(await invokeCommandBytes('read_file_binary', { path })),
    importManuscriptFromText: (bookId: string, text: string) =>
        call<number>('import_manuscript_from_text', { bookId, text }),

    // Characters and settings
    createCharacter: (bookId: string, title: string) => call<string>('create_character', { bookId, title }),
    getCharacterProfile: (nodeId: string) => withPicture<CharacterProfile | null>('get_character_profile', { nodeId }),
    updateCharacterProfile: (nodeId: string, fields: CharacterProfileFields) =>
        call<void>('update_character_profile', { nodeId, ...fields }),
    uploadCharacterImage: (nodeId: string, imageData: Bytes) =>
        call<void>('upload_character_image', { nodeId, imageData }),
    generateCharacterImage: (nodeId: string, prompt: string, style: string) =>
        call<unknown>('generate_character_image', { nodeId, prompt, style }),

    // Writing styles
    createProjectStyle: (bookId: string, name: string, prompt: string) =>
        call<string>('create_project_style', { bookId, name, prompt }),
    getProjectStyles: (bookId: string) => call<ProjectStyle[]>('get_project_styles', { bookId }),
    deleteProjectStyle: (id: string) => call<void>('delete_project_style', { id }),

    createSetting: (bookId: string, title: string, settingType?: Opt<string>) =>
        call<string>('create_setting', { bookId, title, settingType }),
    getSettingProfile: (nodeId: string) => call<SettingProfile | null>('get_setting_profile', { nodeId }),
    updateSettingProfile: (nodeId: string, settingType: Opt<string>, details: Opt<string>) =>
        call<void>('update_setting_profile', { nodeId, settingType, details }),

    // Timeline
    createTimelineEvent: (bookId: string, title: string, date?: Opt<string>) =>
        call<string>('create_timeline_event', { bookId, title, date }),
    getTimelineEvents: (bookId: string) => call<TimelineEvent[]>('get_timeline_events', { bookId }),
    updateTimelineEvent: (id: string, fields: TimelineEventFields) =>
        call<void>('update_timeline_event', { id, ...fields }),
    deleteTimelineEvent: (id: string) => call<void>('delete_timeline_event', { id }),
    addCharacterToEvent: (perspective: Perspective & { awarenessLevel: AwarenessLevel }) =>
        call<string>('add_character_to_event', { ...perspective }),
    getEventCharacters: (eventId: string) => parsed('get_event_characters', { eventId }, parseEventCharacters),
    getCharacterTimeline: (characterId: string) =>
        call<TimelineEvent[]>('get_character_timeline', { characterId }),
    updateCharacterPerspective: (perspective: Perspective & { awarenessLevel?: Opt<AwarenessLevel> }) =>
        call<void>('update_character_perspective', { ...perspective }),
    createCharacterPerspective: (perspective: Perspective & { awarenessLevel: AwarenessLevel }) =>
        call<string>('create_character_perspective', { ...perspective }),
    removeCharacterFromEvent: (eventId: string, characterId: string) =>
        call<void>('remove_character_from_event', { eventId, characterId }),

    // Provider settings: the configuration travels as JSON text, made here.
    setLLMProvider: (config: ProviderConfig) =>
        call<void>('set_llm_provider', { providerConfig: JSON.stringify(config) }),
    validateLLMConnection: (config: ProviderConfig) =>
        call<string>('validate_llm_connection', { providerConfig: JSON.stringify(config) }),
    getLLMProvider: () => call<ProviderConfig | null>('get_llm_provider'),
    getAllLLMProviders: () => call<ProviderConfig[]>('get_all_llm_providers'),

    // The local model server: the computer, the models offered for it, the server's set-up and downloads
    // (a download reports its progress as "ollama-pull-progress" events).
    getSystemSpecs: () => call<SystemSpecs>('get_system_specs'),
    getRecommendedModels: () => call<RecommendedModel[]>('get_recommended_models'),
    checkOllamaStatus: () => call<OllamaStatus>('check_ollama_status'),
    installOllama: () => call<void>('install_ollama'),
    pullOllamaModel: (model: string) => call<void>('pull_ollama_model', { model }),

    // AI
    aiRewriteSelection: (request: RewriteRequest) => call<string>('ai_rewrite_selection', { ...request }),
    aiContinueWritingStream: (request: ContinueRequest) => call<string>('ai_continue_writing_stream', { ...request }),
    aiRewriteSelectionStream: (request: RewriteRequest) =>
        call<string>('ai_rewrite_selection_stream', { ...request }),
    reindexProjectVectors: (bookId: string) => call<number>('reindex_project_vectors', { bookId }),
    aiGenerateCharacterProfile: (bookId: string, description: string) =>
        call<GeneratedCharacterProfile>('ai_generate_character_profile', { bookId, description }),
    aiGenerateLore: (bookId: string, prompt: string) => call<GeneratedLore>('ai_generate_lore', { bookId, prompt }),
    aiExtractEntities: (text: string) => call<ExtractedEntity[]>('ai_extract_entities', { text }),
    aiAnalyzeTimelineConsistency: (bookId: string) =>
        call<TimelineIssue[]>('ai_analyze_timeline_consistency', { bookId }),
    aiSuggestTimelineEvents: (bookId: string) => call<SuggestedEvent[]>('ai_suggest_timeline_events', { bookId }),
    aiSuggestCharacters: (bookId: string) => call<SuggestedCharacter[]>('ai_suggest_characters', { bookId }),
    aiSuggestResearchTopics: (bookId: string) =>
        call<SuggestedResearchTopic[]>('ai_suggest_research_topics', { bookId }),
    aiTestLanguage: (language: string) => call<string>('ai_test_language', { language }),
    /** imageData: base64 text, or the stored bytes, which are encoded on the way. */
    aiGuessStyleFromImage: (bookId: string, imageData: string | Bytes) =>
        call<string>('ai_guess_style_from_image', {
            bookId,
            imageData: typeof imageData === 'string' ? imageData : new Base64Bytes(imageData),
        }),

    // Tags
    getTags: (bookId: string) => call<Tag[]>('get_tags', { bookId }),
    createTag: (bookId: string, name: string, color?: Opt<string>) =>
        call<string>('create_tag', { bookId, name, color }),
    searchVectorStore: (bookId: string, query: string, limit?: Opt<number>) =>
        call<string[]>('search_vector_store', { bookId, query, limit }),
    deleteTag: (id: string) => call<void>('delete_tag', { id }),
    getTagsForNode: (nodeId: string) => call<Tag[]>('get_tags_for_node', { nodeId }),
    setNodeTags: (nodeId: string, tagIds: string[]) => call<void>('set_node_tags', { nodeId, tagIds }),

    // Snapshots
    createProjectSnapshot: (bookId: string, description?: Opt<string>) =>
        call<string>('create_project_snapshot', { bookId, description }),
    getProjectSnapshots: (bookId: string) => call<ProjectSnapshotHeader[]>('get_project_snapshots', { bookId }),
    restoreProjectSnapshot: (snapshotId: string) => call<void>('restore_project_snapshot', { snapshotId }),
    deleteProjectSnapshot: (id: string) => call<void>('delete_project_snapshot', { id }),

    // Exports and manuscript import
    exportBookDocx: (bookId: string, path: string) => call<void>('export_book_docx', { bookId, path }),
    exportBookEpub: (bookId: string, path: string) => call<void>('export_book_epub', { bookId, path }),
    exportBookPdf: (bookId: string, path: string) => call<void>('export_book_pdf', { bookId, path }),
    importManuscript: (bookId: string, filePath: string) => call<number>('import_manuscript', { bookId, filePath }),
};

export const characterChatApi = {
    createConversation: (characterId: string) => call<string>('create_character_conversation', { characterId }),
    getConversations: (characterId: string) =>
        call<Conversation[]>('get_character_conversations', { characterId }),
    getMessages: (conversationId: string) => parsed('get_conversation_messages', { conversationId }, parseChatMessages),
    deleteConversation: (conversationId: string) => call<void>('delete_conversation', { conversationId }),
    sendMessageStream: (conversationId: string, characterId: string, userMessage: string) =>
        call<string>('send_character_message_stream', { conversationId, characterId, userMessage }),
};

export const coverApi = {
    generate: (bookId: string, prompt: string, style: string) =>
        call<unknown>('generate_book_cover', { bookId, prompt, style }),
    aiSuggestPrompt: (bookId: string) => call<string>('ai_suggest_cover_prompt', { bookId }),
    upload: (bookId: string, imageData: Bytes) => call<void>('upload_book_cover', { bookId, imageData }),
    get: (bookId: string) => withPicture<BookCover | null>('get_book_cover', { bookId }),
};

export const bookChatApi = {
    createConversation: (bookId: string) => call<string>('create_book_conversation', { bookId }),
    getConversations: (bookId: string) => call<BookConversation[]>('get_book_conversations', { bookId }),
    getMessages: (conversationId: string) =>
        parsed('get_book_conversation_messages', { conversationId }, parseChatMessages),
    sendMessageStream: (message: EditorMessage) => call<string>('send_editor_message_stream', { ...message }),
    deleteConversation: (conversationId: string) => call<void>('delete_book_conversation', { conversationId }),
    /** metadata: JSON text made by the caller. */
    addMessage: (conversationId: string, role: string, content: string, metadata?: Opt<string>) =>
        call<string>('add_book_chat_message', { conversationId, role, content, metadata }),
    updateMessageMetadata: (messageId: string, metadata: string) =>
        call<void>('update_book_chat_message_metadata', { messageId, metadata }),
};

export const researchApi = {
    runTask: (query: string, bookId: string) => parsed('run_research_task', { query, bookId }, parseResearchSources),
    /** The source list travels as JSON text, made here. */
    createCard: (bookId: string, title: string, query: string, content: string, sourceUrls: string[]) =>
        call<string>('create_research_card', {
            bookId,
            title,
            query,
            content,
            sourceUrls: JSON.stringify(sourceUrls),
        }),
    getCards: (bookId: string) => parsed('get_research_cards', { bookId }, parseResearchCards),
    updateCard: (cardId: string, title: string, content: string) =>
        call<void>('update_research_card', { cardId, title, content }),
    updateStatus: (cardId: string, status: ResearchStatus) => call<void>('update_research_card_status', { cardId, status }),
    deleteCard: (cardId: string) => call<void>('delete_research_card', { cardId }),
};

export const cloudApi = {
    getStatus: () => call<CloudStatus>('get_cloud_status'),
    logout: () => call<void>('cloud_logout'),
    backup: (password: string) => call<ActionResult>('cloud_backup', { password }),
    restore: (backupPath: string, password: string) => call<ActionResult>('restore_backup', { backupPath, password }),
};

export const commandClient = { api, characterChatApi, coverApi, bookChatApi, researchApi, cloudApi };
