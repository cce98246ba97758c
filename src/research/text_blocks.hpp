// The text of parsed HTML as a reader sees it on screen, cut into blocks where a browser starts a new
// line: paragraphs, list items and preformatted text. Shared by the article extractor and the page's
// HTML-to-text layout, so both agree on which words a page holds.
//
// Rules: text outside <pre> has its runs of HTML white space collapsed to one space and is trimmed at
// block edges (no-break spaces stay); <br> is a line break inside its block; table cells of one row are
// separated by a space; elements that never show text (head, scripts, styles, forms' controls, media,
// hidden elements) are left out with everything inside them. Walked without recursion.
#pragma once

#include "common/html.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::research {

enum class BlockKind { Paragraph, ListItem, Preformatted };

struct TextBlock {
    BlockKind kind;
    std::string text; // never empty; lines separated by "\n"
};

// What a block-level element is to the layout.
bool is_block_element(std::string_view name);

// True for elements whose content a reader never sees as text (see above).
bool never_shows_text(const html::NodeRef& element, std::string_view name);

// Appends the blocks of `root` and its descendants to `out`. `leave_out` (optional) names further
// elements to skip with their content; it is asked only about elements never_shows_text lets through.
using LeaveOut = std::function<bool(const html::NodeRef& element, std::string_view name)>;
void append_text_blocks(const html::NodeRef& root, std::vector<TextBlock>& out, const LeaveOut& leave_out = {});

// Blocks joined into one text: list items that follow each other by a line break, everything else by
// an empty line. Nothing is added that a word count would see (no list markers).
std::string join_blocks(const std::vector<TextBlock>& blocks);

// HTML white space: the characters the layout collapses.
constexpr bool is_html_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

} // namespace velmora::research
