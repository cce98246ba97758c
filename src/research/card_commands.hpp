// The commands on research cards: get_research_cards, create_research_card, update_research_card and
// delete_research_card (answered at once) and update_research_card_status (a task).
#pragma once

#include "app/command.hpp"

namespace velmora::research {

void register_card_commands(app::CommandRegistry& registry);

} // namespace velmora::research
