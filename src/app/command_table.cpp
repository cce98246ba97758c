/*
 * Decides which command names exist and whether a call runs on the calling thread or on the pool.
 * Two literal lists are merged into one sorted table, and a hash index built from that table
 * answers lookups by name. Both are built on first use and stay unchanged afterwards, so threads
 * can read them without a lock. Being listed here does not give a command a body: that comes from
 * CommandRegistry, and a listed name without one is answered with an error by Dispatcher::run.
 */
#include "app/command_table.hpp"

#include <algorithm>
#include <unordered_map>

namespace velmora::app {

namespace {

// Bodies of these names run inside Dispatcher::dispatch and hold up its caller until they return,
// so a command that waits on the network or on the user belongs in task_names. A name must stand
// in one list only.
constexpr std::string_view at_once_names[] = {
    "add_book_chat_message",
    "add_character_to_event",
    "create_book",
    "create_book_conversation",
    "create_character",
    "create_character_conversation",
    "create_character_perspective",
    "create_node",
    "create_project_snapshot",
    "create_project_style",
    "create_research_card",
    "create_setting",
    "create_tag",
    "create_timeline_event",
    "delete_book_conversation",
    "delete_conversation",
    "delete_project_snapshot",
    "delete_project_style",
    "delete_research_card",
    "delete_tag",
    "delete_timeline_event",
    "export_book_json",
    "export_chapter_markdown",
    "get_book_conversation_messages",
    "get_book_conversations",
    "get_book_cover",
    "get_books",
    "get_character_conversations",
    "get_character_profile",
    "get_character_timeline",
    "get_conversation_messages",
    "get_event_characters",
    "get_node",
    "get_nodes",
    "get_nodes_by_type",
    "get_project_snapshots",
    "get_project_styles",
    "get_research_cards",
    "get_setting_profile",
    "get_story_context",
    "get_system_specs",
    "get_tags",
    "get_tags_for_node",
    "get_timeline_events",
    "import_book_json",
    "migrate_setting_types_to_tags",
    "remove_character_from_event",
    "reorder_nodes",
    "search_nodes",
    "set_node_tags",
    "update_book_chat_message_metadata",
    "update_book_metadata",
    "update_character_perspective",
    "update_node_metadata",
    "update_node_notes",
    "update_node_status",
    "update_node_summary",
    "update_node_title",
    "update_research_card",
    "update_setting_profile",
    "update_tag",
    "update_timeline_event",
};

// These run on the pool, so their bodies may overlap with each other and with a command running at
// once. Moving a name between the lists changes the thread its body runs on.
constexpr std::string_view task_names[] = {
    "ai_analyze_timeline_consistency",
    "ai_continue_writing",
    "ai_continue_writing_stream",
    "ai_extract_entities",
    "ai_generate_character_profile",
    "ai_generate_lore",
    "ai_generate_timeline",
    "ai_guess_style_from_image",
    "ai_rewrite_selection",
    "ai_rewrite_selection_stream",
    "ai_suggest_characters",
    "ai_suggest_cover_prompt",
    "ai_suggest_research_topics",
    "ai_suggest_timeline_events",
    "ai_test_language",
    "check_ollama_status",
    "cloud_backup",
    "cloud_logout",
    "delete_book",
    "delete_node",
    "export_book_docx",
    "export_book_epub",
    "export_book_pdf",
    "generate_book_cover",
    "generate_character_image",
    "get_all_llm_providers",
    "get_cloud_status",
    "get_llm_provider",
    "get_recommended_models",
    "import_manuscript",
    "import_manuscript_from_text",
    "install_ollama",
    "open_file_dialog",
    "pull_ollama_model",
    "read_file",
    "read_file_binary",
    "reindex_character_bios",
    "reindex_project_vectors",
    "restore_backup",
    "restore_project_snapshot",
    "run_research_task",
    "save_file_dialog",
    "search_context",
    "search_vector_store",
    "send_character_message",
    "send_character_message_stream",
    "send_editor_message_stream",
    "set_llm_provider",
    "update_character_profile",
    "update_node_content",
    "update_research_card_status",
    "upload_book_cover",
    "upload_character_image",
    "validate_llm_connection",
    "write_file",
};

std::vector<CommandEntry> build_table() {
    std::vector<CommandEntry> table;
    for (auto name : at_once_names)
        table.push_back({name, CommandMode::AtOnce});
    for (auto name : task_names)
        table.push_back({name, CommandMode::Task});
    // Merges the two lists into one order by name, compared byte by byte: "add_character_to_event"
    // from the first list is followed directly by "ai_analyze_timeline_consistency" from the
    // second.
    std::sort(table.begin(), table.end(), [](auto& a, auto& b) { return a.name < b.name; });
    return table;
}

} // namespace

const std::vector<CommandEntry>& command_table() {
    // Initialised once even when several threads arrive together. The entries hold views of string
    // literals, which live as long as the program, so nothing here owns or copies the names.
    static const std::vector<CommandEntry> table = build_table();
    return table;
}

// For example, "get_node" gives AtOnce, "cloud_logout" gives Task, and "cloud_login" gives nullopt
// because neither list holds it.
std::optional<CommandMode> command_mode(std::string_view name) {
    static const std::unordered_map<std::string_view, CommandMode> index = [] {
        std::unordered_map<std::string_view, CommandMode> map;
        for (auto& entry : command_table())
            map.emplace(entry.name, entry.mode);
        return map;
    }();
    auto it = index.find(name);
    if (it == index.end())
        return std::nullopt;
    return it->second;
}

} // namespace velmora::app
