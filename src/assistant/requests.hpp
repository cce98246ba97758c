// The requests of the writing and chat commands, filled from the catalogue of prompts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::assistant {

// Continue at the cursor, or write the bridge to the text after it when that text is not blank; an
// instruction that is present and not blank is inserted untrimmed. `text_after` is the text the context
// carries (for the stream, already cut).
std::string writing_request(std::string_view text_after, const std::optional<std::string>& instruction);

// The rewrite of a selection by an instruction; neither is trimmed or checked.
std::string rewrite_request(std::string_view instruction, std::string_view selected_text);

// One editor-chat turn: the optional system instructions (an empty text still adds its block), the history
// lines and the current message.
std::string editor_request(const std::optional<std::string>& system_prompt, std::string_view history,
                           std::string_view user_message);

} // namespace velmora::assistant
