#include "manuscript/commands.hpp"

namespace velmora::manuscript {

void register_manuscript_commands(app::CommandRegistry& registry) {
    // One gate for every command that rewrites a node's rows, so their writes of one node queue up.
    auto gate = std::make_shared<NodeWriteGate>();
    register_book_commands(registry);
    register_node_commands(registry, gate);
    register_character_commands(registry, gate);
    register_timeline_commands(registry);
    register_tag_style_commands(registry);
    register_snapshot_commands(registry);
    register_index_commands(registry, gate);
}

} // namespace velmora::manuscript
