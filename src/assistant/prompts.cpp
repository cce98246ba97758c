/*
 * Builds prompt text by copying a template piece by piece and putting a value at each "{}"; fill
 * is fill_into on an empty string.
 */
#include "assistant/prompts.hpp"

#include <cassert>

namespace velmora::assistant::prompts {

namespace {
constexpr std::string_view placeholder = "{}";
}

std::size_t placeholder_count(std::string_view tmpl) {
    std::size_t count = 0;
    for (std::size_t at = tmpl.find(placeholder); at != std::string_view::npos;
         at = tmpl.find(placeholder, at + placeholder.size()))
        ++count;
    return count;
}

void fill_into(std::string& out, std::string_view tmpl, std::initializer_list<std::string_view> values) {
    // This check vanishes when NDEBUG is defined; the end test in the loop then keeps a short
    // value list from being read past its end.
    assert(placeholder_count(tmpl) == values.size());
    std::size_t extra = 0;
    for (std::string_view value : values)
        extra += value.size();
    out.reserve(out.size() + tmpl.size() + extra);
    // Only the template is searched; a value is copied whole, so braces inside it are never read as slots.
    auto value = values.begin();
    std::size_t from = 0;
    for (std::size_t at = tmpl.find(placeholder); at != std::string_view::npos; at = tmpl.find(placeholder, from)) {
        out.append(tmpl.substr(from, at - from));
        if (value != values.end())
            out.append(*value++);
        // For "a{}b" with the value "X", "a" and "X" are appended, from becomes 3, and the tail
        // "b" follows after the loop.
        from = at + placeholder.size();
    }
    out.append(tmpl.substr(from));
}

std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
    std::string out;
    fill_into(out, tmpl, values);
    return out;
}

} // namespace velmora::assistant::prompts
