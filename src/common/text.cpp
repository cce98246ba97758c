#include "common/text.hpp"

#include <algorithm>
#include <iterator>
#include <optional>

namespace velmora::text {

namespace {

// Every tag of a match of "<[^>]*>" in turn, with the text before it: visit(text, tag) where tag is
// the text between the brackets; the text after the last tag is passed with an empty tag.
template<class Visit>
void for_each_tag(std::string_view html, Visit&& visit) {
    std::size_t pos = 0;
    while (pos < html.size()) {
        std::size_t open = html.find('<', pos);
        if (open == std::string_view::npos)
            break;
        std::size_t close = html.find('>', open + 1);
        // A "<" with no ">" after it starts no match, and neither can any later "<".
        if (close == std::string_view::npos)
            break;
        visit(html.substr(pos, open - pos), std::optional(html.substr(open + 1, close - open - 1)));
        pos = close + 1;
    }
    visit(html.substr(pos), std::optional<std::string_view>());
}

// The HTML elements that lay out as blocks (or break the line), in lower case.
constexpr std::string_view word_parting_elements[] = {
    "address", "article", "aside", "blockquote", "br",       "caption",    "center",  "dd",      "details",
    "dialog",  "div",     "dl",    "dt",         "fieldset", "figcaption", "figure",  "footer",  "form",
    "h1",      "h2",      "h3",    "h4",         "h5",       "h6",         "header",  "hgroup",  "hr",
    "li",      "main",    "nav",   "ol",         "p",        "pre",        "section", "summary", "table",
    "tbody",   "td",      "tfoot", "th",         "thead",    "tr",         "ul",      "legend",
};

} // namespace

bool tag_parts_words(std::string_view tag) {
    if (!tag.empty() && tag.front() == '/')
        tag.remove_prefix(1);
    // The name ends at white space, "/" (as in "<br/>") or the tag's end; no listed name is longer.
    char name[10];
    std::size_t length = 0;
    for (char c : tag) {
        if (c == ' ' || c == '/' || (c >= 0x09 && c <= 0x0D))
            break;
        if (length == sizeof name)
            return false;
        name[length++] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return std::ranges::find(word_parting_elements, std::string_view(name, length)) != std::end(word_parting_elements);
}

std::string words_text(std::string_view html) {
    auto is_space = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
    std::string out;
    out.reserve(html.size());
    bool parted = false;
    for_each_tag(html, [&](std::string_view text, std::optional<std::string_view> tag) {
        if (!text.empty()) {
            if (parted && !out.empty() && !is_space(out.back()) && !is_space(text.front()))
                out.push_back(' ');
            parted = false;
            out.append(text);
        }
        if (tag && tag_parts_words(*tag))
            parted = true;
    });
    return out;
}

std::string strip_tags(std::string_view html) {
    std::string out;
    out.reserve(html.size());
    for_each_tag(html, [&](std::string_view text, std::optional<std::string_view>) { out.append(text); });
    return out;
}

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t pos = 0;
    std::size_t found = text.find(from);
    if (found == std::string_view::npos || from.empty())
        return std::string(text);
    out.reserve(text.size());
    while (found != std::string_view::npos) {
        out.append(text, pos, found - pos);
        out.append(to);
        pos = found + from.size();
        found = text.find(from, pos);
    }
    out.append(text, pos);
    return out;
}

} // namespace velmora::text
