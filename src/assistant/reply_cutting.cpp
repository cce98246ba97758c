/*
 * Narrows a view of the reply in steps and copies no text on the way. A slice from the bracket
 * cutter points into the caller's buffer, so that buffer must outlive it.
 */
#include "assistant/reply_cutting.hpp"

#include "common/unicode.hpp"

namespace velmora::assistant {

namespace {

constexpr std::string_view json_fence = "```json";
constexpr std::string_view bare_fence = "```";

void strip_leading(std::string_view& text, std::string_view prefix) {
    while (text.starts_with(prefix))
        text.remove_prefix(prefix.size());
}

void strip_trailing(std::string_view& text, std::string_view suffix) {
    while (text.ends_with(suffix))
        text.remove_suffix(suffix.size());
}

} // namespace

std::string_view clean_fences(std::string_view reply) {
    auto text = unicode::trim_white_space(reply);
    // The longer fence goes first: removing the bare one first would leave "json" in front of the
    // array.
    strip_leading(text, json_fence);
    strip_leading(text, bare_fence);
    strip_trailing(text, bare_fence);
    return unicode::trim_white_space(text);
}

std::optional<std::string_view> slice_brackets(std::string_view reply) {
    auto first = reply.find('[');
    auto last = reply.rfind(']');
    // A missing bracket falls back to that end of the text, so "] x [" gives start 4 and end 1,
    // hence nothing.
    std::size_t start = first == std::string_view::npos ? 0 : first;
    std::size_t end = last == std::string_view::npos ? reply.size() : last + 1;
    if (end < start)
        return std::nullopt;
    return reply.substr(start, end - start);
}

} // namespace velmora::assistant
