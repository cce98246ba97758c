/*
 * Registers the assistant's commands by handing the one registry to each group's own function in
 * turn.
 */
#include "assistant/commands.hpp"

namespace velmora::assistant {

void register_assistant_commands(app::CommandRegistry& registry) {
    register_conversation_commands(registry);
    register_writing_commands(registry);
    register_chat_commands(registry);
    register_generator_commands(registry);
    register_image_commands(registry);
}

} // namespace velmora::assistant
