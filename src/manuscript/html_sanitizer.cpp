#include "manuscript/html_sanitizer.hpp"

#include "common/html.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <span>

namespace velmora::manuscript {

namespace {

using namespace std::string_view_literals;

// The markup the editor, the imports and the assistant produce, and nothing that can act.
constexpr std::array allowed_elements = {
    "a"sv,          "abbr"sv,   "acronym"sv, "area"sv,   "article"sv, "aside"sv,  "b"sv,   "bdi"sv,      "bdo"sv,
    "blockquote"sv, "br"sv,     "caption"sv, "center"sv, "cite"sv,    "code"sv,   "col"sv, "colgroup"sv, "data"sv,
    "dd"sv,         "del"sv,    "details"sv, "dfn"sv,    "div"sv,     "dl"sv,     "dt"sv,  "em"sv,       "figcaption"sv,
    "figure"sv,     "footer"sv, "h1"sv,      "h2"sv,     "h3"sv,      "h4"sv,     "h5"sv,  "h6"sv,       "header"sv,
    "hgroup"sv,     "hr"sv,     "i"sv,       "img"sv,    "ins"sv,     "kbd"sv,    "li"sv,  "map"sv,      "mark"sv,
    "nav"sv,        "ol"sv,     "p"sv,       "pre"sv,    "q"sv,       "rp"sv,     "rt"sv,  "rtc"sv,      "ruby"sv,
    "s"sv,          "samp"sv,   "small"sv,   "span"sv,   "strike"sv,  "strong"sv, "sub"sv, "summary"sv,  "sup"sv,
    "table"sv,      "tbody"sv,  "td"sv,      "th"sv,     "thead"sv,   "time"sv,   "tr"sv,  "tt"sv,       "u"sv,
    "ul"sv,         "var"sv,    "wbr"sv,
};
static_assert(allowed_elements.size() == 75);

// Removed together with everything inside them: their content is code, not text.
constexpr std::array dropped_with_content = {"script"sv, "style"sv};

constexpr std::array generic_attributes = {"lang"sv, "title"sv};

struct ElementAttributes {
    std::string_view element;
    std::span<const std::string_view> attributes;
};

constexpr std::array a_attrs = {"href"sv, "hreflang"sv};
constexpr std::array bdo_attrs = {"dir"sv};
constexpr std::array cite_attrs = {"cite"sv};
constexpr std::array edit_attrs = {"cite"sv, "datetime"sv};
constexpr std::array col_attrs = {"align"sv, "char"sv, "charoff"sv, "span"sv};
constexpr std::array hr_attrs = {"align"sv, "size"sv, "width"sv};
constexpr std::array img_attrs = {"align"sv, "alt"sv, "height"sv, "src"sv, "width"sv};
constexpr std::array ol_attrs = {"start"sv};
constexpr std::array table_attrs = {"align"sv, "char"sv, "charoff"sv, "summary"sv};
constexpr std::array row_attrs = {"align"sv, "char"sv, "charoff"sv};
constexpr std::array td_attrs = {"align"sv, "char"sv, "charoff"sv, "colspan"sv, "headers"sv, "rowspan"sv};
constexpr std::array th_attrs = {"align"sv, "char"sv, "charoff"sv, "colspan"sv, "headers"sv, "rowspan"sv, "scope"sv};

constexpr std::array element_attributes = {
    ElementAttributes{"a", a_attrs},
    ElementAttributes{"bdo", bdo_attrs},
    ElementAttributes{"blockquote", cite_attrs},
    ElementAttributes{"q", cite_attrs},
    ElementAttributes{"del", edit_attrs},
    ElementAttributes{"ins", edit_attrs},
    ElementAttributes{"col", col_attrs},
    ElementAttributes{"colgroup", col_attrs},
    ElementAttributes{"hr", hr_attrs},
    ElementAttributes{"img", img_attrs},
    ElementAttributes{"ol", ol_attrs},
    ElementAttributes{"table", table_attrs},
    ElementAttributes{"tbody", row_attrs},
    ElementAttributes{"tfoot", row_attrs},
    ElementAttributes{"thead", row_attrs},
    ElementAttributes{"tr", row_attrs},
    ElementAttributes{"td", td_attrs},
    ElementAttributes{"th", th_attrs},
};

// Attributes whose value is a URL and must pass the scheme check.
constexpr std::array url_attributes = {"href"sv, "src"sv, "cite"sv};

constexpr std::array allowed_schemes = {
    "bitcoin"sv, "ftp"sv,    "ftps"sv, "geo"sv, "http"sv,   "https"sv, "im"sv,          "irc"sv, "ircs"sv,
    "magnet"sv,  "mailto"sv, "mms"sv,  "mx"sv,  "news"sv,   "nntp"sv,  "openpgp4fpr"sv, "sip"sv, "sms"sv,
    "smsto"sv,   "ssh"sv,    "tel"sv,  "url"sv, "webcal"sv, "wtai"sv,  "xmpp"sv,
};

template<std::size_t N>
bool contains(const std::array<std::string_view, N>& list, std::string_view value) {
    return std::ranges::find(list, value) != list.end();
}

bool attribute_allowed(std::string_view element, std::string_view attribute) {
    if (contains(generic_attributes, attribute))
        return true;
    for (const auto& entry : element_attributes) {
        if (entry.element == element)
            return std::ranges::find(entry.attributes, attribute) != entry.attributes.end();
    }
    return false;
}

bool is_ascii_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Reads the value the way a browser's URL parser does before it looks for a scheme: leading and
// trailing controls and spaces do not count, and tabs and line breaks anywhere are ignored, so
// "java\tscript:" is a javascript: URL. A value without a scheme is relative and may stay.
bool url_allowed(std::string_view value) {
    std::string cleaned;
    cleaned.reserve(value.size());
    for (char c : value) {
        if (c != '\t' && c != '\n' && c != '\r')
            cleaned += c;
    }
    std::size_t start = 0;
    while (start < cleaned.size() && static_cast<unsigned char>(cleaned[start]) <= 0x20)
        ++start;
    if (start == cleaned.size() || !is_ascii_alpha(cleaned[start]))
        return true;
    std::string scheme;
    for (std::size_t i = start; i < cleaned.size(); ++i) {
        char c = cleaned[i];
        if (c == ':')
            return contains(allowed_schemes, scheme);
        if (!is_ascii_alpha(c) && !std::isdigit(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return true;
        scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return true;
}

void write_start_tag(std::string& out, const html::NodeRef& node, const std::string& name) {
    out += '<';
    out += name;
    for (const html::Attribute& attr : node.attributes()) {
        if (attr.namespaced || !attribute_allowed(name, attr.name))
            continue;
        if (contains(url_attributes, attr.name) && !url_allowed(attr.value))
            continue;
        out += ' ';
        out += attr.name;
        out += "=\"";
        html::append_escaped_attribute(out, attr.value);
        out += '"';
    }
    if (name == "a")
        out += " rel=\"noopener noreferrer\"";
    out += '>';
}

// One open element of the walk: the children still to write and the end tag that follows them.
struct Frame {
    std::vector<html::NodeRef> children;
    std::size_t next = 0;
    std::string end_tag;
};

// Walks the tree with a stack of its own rather than by recursion: hostile input can nest tens of
// thousands of elements deep, more than a task's call stack holds.
void write_fragment(const html::NodeRef& root, std::string& out) {
    std::vector<Frame> stack;
    stack.push_back({root.children(), 0, {}});
    while (!stack.empty()) {
        if (stack.back().next == stack.back().children.size()) {
            out += stack.back().end_tag;
            stack.pop_back();
            continue;
        }
        html::NodeRef node = stack.back().children[stack.back().next++];
        switch (node.kind()) {
        case html::NodeKind::Text:
        case html::NodeKind::CData:
        case html::NodeKind::Whitespace:
            html::append_escaped_text(out, node.text());
            continue;
        case html::NodeKind::Comment:
        case html::NodeKind::Document:
            continue;
        case html::NodeKind::Element:
            break;
        }
        std::string name = node.name();
        if (contains(dropped_with_content, name))
            continue;
        // SVG and MathML elements share names with HTML ones (a, title, style) but follow other rules.
        if (!node.is_html_element() || !contains(allowed_elements, name)) {
            stack.push_back({node.children(), 0, {}});
            continue;
        }
        write_start_tag(out, node, name);
        if (html::is_void_element(name))
            continue;
        auto children = node.children();
        // The parser drops a line feed right after <pre>; one written back keeps a leading one intact.
        if (name == "pre" && !children.empty() && children.front().kind() != html::NodeKind::Comment &&
            children.front().text().starts_with('\n'))
            out += '\n';
        stack.push_back({std::move(children), 0, "</" + name + ">"});
    }
}

} // namespace

// A long chapter is parsed a part at a time: the parser's tree takes many times the size of its text.
std::string sanitize_html(std::string_view html) {
    constexpr std::size_t part_size = 256 * 1024;
    std::string out;
    out.reserve(html.size());
    html::Document::parse_fragment_in_parts(html, part_size,
                                            [&](const html::Document& part) { write_fragment(part.root(), out); });
    return out;
}

} // namespace velmora::manuscript
