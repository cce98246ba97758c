// The writing and chat commands of the assistant, registered by name: continue and rewrite (streamed and
// one-shot), the editor chat and the character chat with their stored conversations, the generators, and the
// portraits and covers with their model helpers.
#pragma once

#include "app/command.hpp"

namespace velmora::assistant {

void register_assistant_commands(app::CommandRegistry& registry);

void register_conversation_commands(app::CommandRegistry& registry);
void register_writing_commands(app::CommandRegistry& registry);
void register_chat_commands(app::CommandRegistry& registry);
void register_image_commands(app::CommandRegistry& registry);

// The generators and checkers: profile and lore drafts, the timeline, the consistency check, the suggestion
// lists, entity extraction and the language test.
void register_generator_commands(app::CommandRegistry& registry);

} // namespace velmora::assistant
