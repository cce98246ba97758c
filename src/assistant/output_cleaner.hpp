// One-shot replies often come wrapped in quotes or introduced by a phrase ("Here is the story:") or a short
// heading line; the writing commands return the text without them. Streamed replies are never cleaned.
#pragma once

#include <string>

namespace velmora::assistant {

// Trim; drop one pair of surrounding '"' or '\''; cut up to the line break (or colon) after each known
// preamble phrase; drop a first line of at most 49 bytes that ends with ':'. Never fails.
std::string clean_ai_output(std::string reply);

} // namespace velmora::assistant
