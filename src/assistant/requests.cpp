/*
 * Chooses a prompt template from which inputs are present and fills it with the caller's text. The
 * functions keep no state and do not call each other.
 */
#include "assistant/requests.hpp"

#include "assistant/prompts.hpp"
#include "common/unicode.hpp"

namespace velmora::assistant {

std::string writing_request(std::string_view text_after, const std::optional<std::string>& instruction) {
    // `text_after` only selects the template; its words are not inserted here.
    const bool bridge = !unicode::is_blank(text_after);
    // A blank instruction counts as none, so "  " gets the plain template, which is copied without
    // filling.
    if (instruction && !unicode::is_blank(*instruction))
        return prompts::fill(bridge ? prompts::bridge_request_with_instruction
                                    : prompts::continue_request_with_instruction,
                             {*instruction});
    return std::string(bridge ? prompts::bridge_request : prompts::continue_request);
}

std::string rewrite_request(std::string_view instruction, std::string_view selected_text) {
    return prompts::fill(prompts::rewrite_request, {instruction, selected_text});
}

std::string editor_request(const std::optional<std::string>& system_prompt, std::string_view history,
                           std::string_view user_message) {
    std::string request;
    // The system block must be filled in first, since both blocks go into the same string and the
    // instructions precede the history and message.
    if (system_prompt)
        prompts::fill_into(request, prompts::editor_system_instructions, {*system_prompt});
    prompts::fill_into(request, prompts::editor_request, {history, user_message});
    return request;
}

} // namespace velmora::assistant
