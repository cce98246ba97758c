#include "research/commands.hpp"

#include "research/card_commands.hpp"

namespace velmora::research {

void register_research_commands(app::CommandRegistry& registry) {
    register_card_commands(registry);
}

} // namespace velmora::research
