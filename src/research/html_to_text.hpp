// A whole web page as plain text, for pages whose article cannot be found: every block of text the page
// shows (text_blocks.hpp), in order, each paragraph wrapped at a line width, blocks separated by an empty
// line and list items by a line break. Lines break only at spaces, so no word is cut or joined: the
// words of the text are the words of the page.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::research {

inline constexpr std::size_t text_line_width = 100;

// `width` counts characters. A word longer than the width stands alone on its line; preformatted text
// keeps its own lines. Walked without recursion.
std::string html_to_text(std::string_view html, std::size_t width = text_line_width);

} // namespace velmora::research
