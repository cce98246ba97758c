// The research commands, registered by name: the research run and the research cards.
#pragma once

#include "app/command.hpp"

namespace velmora::research {

void register_research_commands(app::CommandRegistry& registry);

} // namespace velmora::research
