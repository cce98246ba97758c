// Finds the main text of a web page: the article a reader came for, without menus, sidebars, comment
// threads, footers and the like.
//
// How: every block of at least 25 characters with no block inside it (a paragraph, a cell, a text-only
// div) scores 1, plus one per comma, plus one per 100 characters (at most 3), and hands that score to its
// parent in full, its grandparent by half and the next ancestor by a third. An ancestor starts from the
// weight of its kind (div +5, article and main +10, lists -3, headings -5) and of its class and id
// (words such as "content" or "story" +25, "comment" or "sidebar" -25), and its total is scaled by the
// share of its text that is not link text. The best container wins, with those of its siblings that
// score at least a fifth as much (at least 10), and sibling paragraphs of more than 80 characters that
// are mostly not links. Navigation, asides, footers, headers, forms and elements whose class or id
// name only noise are never part of it. Its text is laid out as text_blocks.hpp tells.
//
// The page is walked without recursion, once for the scores and once over the chosen containers.
#pragma once

#include "common/result.hpp"

#include <string>
#include <string_view>

namespace velmora::research {

struct Article {
    std::string title; // the page's <title>, else its first <h1>, white space collapsed; may be empty
    std::string text;  // blocks separated by an empty line (list items by a line break)
};

// Fails with "No block of readable text found in the page" when no block qualifies or the chosen
// text is blank.
Result<Article> extract_article(std::string_view html);

} // namespace velmora::research
