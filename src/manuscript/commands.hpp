// The manuscript and story-bible commands (books, covers, the node tree and its content, characters
// and settings, timeline, tags, styles, snapshots) and the index commands, registered by name.
#pragma once

#include "app/command.hpp"
#include "manuscript/node_write_gate.hpp"

#include <memory>

namespace velmora::manuscript {

// Registers every command below with one shared write gate (a new one, or the given one when other
// subsystems write node rows too).
void register_manuscript_commands(app::CommandRegistry& registry);
void register_manuscript_commands(app::CommandRegistry& registry, std::shared_ptr<NodeWriteGate> gate);

void register_book_commands(app::CommandRegistry& registry);
void register_node_commands(app::CommandRegistry& registry, std::shared_ptr<NodeWriteGate> gate);
void register_character_commands(app::CommandRegistry& registry, std::shared_ptr<NodeWriteGate> gate);
void register_timeline_commands(app::CommandRegistry& registry);
void register_tag_style_commands(app::CommandRegistry& registry);
void register_snapshot_commands(app::CommandRegistry& registry);
void register_index_commands(app::CommandRegistry& registry, std::shared_ptr<NodeWriteGate> gate);

} // namespace velmora::manuscript
