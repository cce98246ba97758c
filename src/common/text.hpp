// Plain-text helpers over HTML fragments shared by the index, the exports and the imports.
#pragma once

#include <string>
#include <string_view>

namespace velmora::text {

// The fragment with every match of "<[^>]*>" removed. Character references are left as written
// ("&amp;" stays "&amp;"): the index and the exports rely on the text being exactly this.
std::string strip_tags(std::string_view html);

// Every occurrence of `from` (not empty) replaced by `to`, scanning left to right without overlaps;
// the replacement text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

} // namespace velmora::text
