#include "assistant/output_cleaner.hpp"

#include "assistant/prompts.hpp"
#include "common/unicode.hpp"

namespace velmora::assistant {

namespace {

// A first line this short that ends with ':' is a heading the model put above its answer.
constexpr std::size_t max_heading_bytes = 49;

std::string trimmed(std::string_view text) {
    return std::string(unicode::trim_white_space(text));
}

} // namespace

std::string clean_ai_output(std::string reply) {
    std::string text = trimmed(reply);

    if (text.size() >= 2 && text.front() == text.back() && (text.front() == '"' || text.front() == '\''))
        text = text.substr(1, text.size() - 2);

    for (std::string_view phrase : prompts::preamble_phrases) {
        const std::size_t at = text.find(phrase);
        if (at == std::string::npos)
            continue;
        if (const std::size_t line_break = text.find('\n', at); line_break != std::string::npos)
            text = trimmed(std::string_view(text).substr(line_break));
        else if (const std::size_t colon = text.find(':', at); colon != std::string::npos)
            text = trimmed(std::string_view(text).substr(colon + 1));
    }

    // The first line, without the carriage return of a CRLF break.
    const std::size_t line_end = text.find('\n');
    std::string_view first_line = std::string_view(text).substr(0, line_end);
    if (!first_line.empty() && first_line.back() == '\r')
        first_line.remove_suffix(1);
    const std::string_view heading = unicode::trim_white_space(first_line);
    if (heading.empty() || heading.size() > max_heading_bytes || heading.back() != ':')
        return text;
    if (line_end == std::string::npos)
        return std::string();
    // The remaining lines are joined with plain line feeds, so their CRLF breaks become "\n".
    std::string rest;
    const std::string_view after = std::string_view(text).substr(line_end + 1);
    rest.reserve(after.size());
    for (std::size_t at = 0; at < after.size(); ++at) {
        if (after[at] == '\r' && at + 1 < after.size() && after[at + 1] == '\n')
            continue;
        rest += after[at];
    }
    return trimmed(rest);
}

} // namespace velmora::assistant
