#include "assistant/commands.hpp"

namespace velmora::assistant {

void register_assistant_commands(app::CommandRegistry& registry) {
    register_conversation_commands(registry);
}

} // namespace velmora::assistant
