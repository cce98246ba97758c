// Plain-text helpers over HTML fragments shared by the index, the exports and the imports.
#pragma once

#include <string>
#include <string_view>

namespace velmora::text {

// The fragment with every match of "<[^>]*>" removed. Character references are left as written
// ("&amp;" stays "&amp;"): the index and the exports rely on the text being exactly this.
std::string strip_tags(std::string_view html);

// Whether a tag, given as the text between its "<" and ">", starts or ends a block-level element or is a
// line break: such a tag parts the words on either side, while an inline tag ("<em>", "</span>") joins
// them, so "<p>one</p><p>two</p>" holds two words and "<em>x</em>," one.
bool tag_parts_words(std::string_view tag);

// The fragment's text as its words read: every match of "<[^>]*>" is removed, and where a tag that parts
// words (tag_parts_words) stood between two texts that meet without white space, one space joins them;
// character references are left as written. The index splits this text, and the word count counts the
// same words.
std::string words_text(std::string_view html);

// Every occurrence of `from` (not empty) replaced by `to`, scanning left to right without overlaps;
// the replacement text is not searched again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to);

} // namespace velmora::text
