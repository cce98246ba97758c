/*
 * Builds the command registry by letting each subsystem add its own commands to one shared object.
 * The manuscript and import registrations also receive a common write gate, so it is created
 * before either of them runs.
 */
#include "startup/registry.hpp"

#include "assistant/commands.hpp"
#include "cloud/cloud_commands.hpp"
#include "files/backup_commands.hpp"
#include "files/book_document.hpp"
#include "files/export_commands.hpp"
#include "files/file_commands.hpp"
#include "files/manuscript_import.hpp"
#include "files/manuscript_text.hpp"
#include "manuscript/commands.hpp"
#include "providers/provider_commands.hpp"
#include "research/commands.hpp"

namespace velmora::startup {

// Each call makes a new registry with a new gate, so commands from two registries would not share
// one.
std::shared_ptr<app::CommandRegistry> build_registry() {
    auto registry = std::make_shared<app::CommandRegistry>();
    // Imports write node rows too, so they share the node commands' write gate.
    auto node_gate = std::make_shared<manuscript::NodeWriteGate>();
    manuscript::register_manuscript_commands(*registry, node_gate);
    providers::register_provider_commands(*registry);
    cloud::register_cloud_commands(*registry);
    files::register_book_document_commands(*registry);
    files::register_file_commands(*registry);
    files::register_backup_commands(*registry);
    files::register_export_commands(*registry);
    assistant::register_assistant_commands(*registry);
    // Must be given the same gate object as the manuscript commands above.
    files::register_manuscript_import_commands(*registry, node_gate);
    files::register_manuscript_text_commands(*registry);
    research::register_research_commands(*registry);
    return registry;
}

} // namespace velmora::startup
