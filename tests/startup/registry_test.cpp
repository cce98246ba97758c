/*
 * Builds the registry as the program does and looks up a fixed list of command names in it. It
 * then counts how many entries of the command table have a body. The list pins commands one by
 * one, while the count guards against a larger part of the table dropping out.
 */
#include "app/command_table.hpp"
#include "startup/registry.hpp"

#include <gtest/gtest.h>

using namespace velmora;

// Commands whose subsystem is part of the program must all have a body; the rest answer "not found".
TEST(Registry, EveryBuiltSubsystemAnswersItsCommands) {
    auto registry = startup::build_registry();
    const char* built[] = {
        "create_book",
        "get_books",
        "delete_book",
        "update_book_metadata",
        "create_node",
        "get_nodes",
        "update_node_content",
        "reorder_nodes",
        "delete_node",
        "search_nodes",
        "create_character",
        "update_character_profile",
        "create_timeline_event",
        "set_node_tags",
        "create_project_snapshot",
        "restore_project_snapshot",
        "reindex_project_vectors",
        "search_vector_store",
        "get_llm_provider",
        "set_llm_provider",
        "validate_llm_connection",
        "get_system_specs",
        "check_ollama_status",
        "get_cloud_status",
        "cloud_logout",
        "open_file_dialog",
        "write_file",
        "read_file_binary",
        "cloud_backup",
        "restore_backup",
        "export_book_json",
        "import_book_json",
        "export_chapter_markdown",
        "import_manuscript",
        "import_manuscript_from_text",
        "ai_continue_writing_stream",
        "ai_rewrite_selection",
        "send_editor_message_stream",
        "send_character_message",
        "get_book_conversations",
        "delete_conversation",
        "export_book_pdf",
        "export_book_epub",
        "export_book_docx",
        "generate_book_cover",
        "ai_guess_style_from_image",
    };
    // A missing name comes back as null. The check lets the loop go on, so one run reports every
    // name that has no body.
    for (auto name : built)
        EXPECT_NE(registry->find(name), nullptr) << name;
    std::size_t registered = 0;
    // The walk goes over the table, not the registry, so a body registered under a name the table
    // lacks adds nothing. Each match adds 1.
    for (auto& entry : app::command_table())
        registered += registry->find(entry.name) != nullptr;
    // A lower bound, so adding commands does not break the test.
    EXPECT_GE(registered, 70u);
}
