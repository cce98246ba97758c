#include "manuscript/commands.hpp"

namespace velmora::manuscript {

void register_manuscript_commands(app::CommandRegistry& registry) {
    // One gate for every command that rewrites a node's rows, so their writes of one node queue up.
    register_manuscript_commands(registry, std::make_shared<NodeWriteGate>());
}

void register_manuscript_commands(app::CommandRegistry& registry, std::shared_ptr<NodeWriteGate> gate) {
    register_book_commands(registry);
    register_node_commands(registry, gate);
    register_character_commands(registry, gate);
    register_timeline_commands(registry);
    register_tag_style_commands(registry);
    register_snapshot_commands(registry);
    register_index_commands(registry, gate);
}

} // namespace velmora::manuscript
