#include "research/commands.hpp"

namespace velmora::research {

void register_research_commands(app::CommandRegistry&) {}

} // namespace velmora::research
