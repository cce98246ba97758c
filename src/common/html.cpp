#include "common/html.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <initializer_list>
#include <unordered_map>
#include <utility>

namespace velmora::html {

namespace {

const GumboVector* child_vector(const GumboNode* node) {
    switch (node->type) {
    case GUMBO_NODE_DOCUMENT:
        return &node->v.document.children;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return &node->v.element.children;
    default:
        return nullptr;
    }
}

// Iterative: pages and imported files can nest deeper than a thread's stack allows recursion.
void collect_text(const GumboNode* root, std::string& out) {
    std::vector<const GumboNode*> pending{root};
    while (!pending.empty()) {
        const GumboNode* node = pending.back();
        pending.pop_back();
        switch (node->type) {
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_CDATA:
        case GUMBO_NODE_WHITESPACE:
            out += node->v.text.text;
            continue;
        case GUMBO_NODE_COMMENT:
            continue;
        default:
            break;
        }
        if (const GumboVector* children = child_vector(node)) {
            for (unsigned i = children->length; i > 0; --i)
                pending.push_back(static_cast<const GumboNode*>(children->data[i - 1]));
        }
    }
}

// ---- nesting bound ----
//
// The tree builder scans its stack of open elements for many tags, and it recorded every parse error
// with a copy of that stack: thousands of unclosed or nested tags cost quadratic time and memory. So
// before the tree builder sees the text, start tags that would open more than max_nesting elements are
// removed, with the end tags that close them; their text stays where it was, one level up.
//
// The count below follows the tree builder's stack closely enough to never fall short of it: an end
// tag closes only what it surely closes (the same name within the same scope, a formatting element
// only when it is the innermost one), and formatting elements the builder may reopen later are counted
// until their end tag. Where it overcounts, in oddly misnested markup, the cost is flattening sooner.

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool equals_lower(std::string_view lower, std::string_view text) {
    return lower.size() == text.size() && std::ranges::equal(lower, text, [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

// What the tree builder does with a tag, by name; names not listed have none of these.
enum TagTrait : unsigned {
    Formatting = 1,    // reopened by the builder when closed around other elements
    ScopeBoundary = 2, // an end tag cannot close past it
    ClosesP = 4,       // its start tag closes an open <p>
    OpensNothing = 8,  // its start tag opens no element of its own (void elements, html, head, body)
    RawText = 16,      // its content is text up to its end tag (outside SVG and MathML)
};

unsigned traits_of(std::string_view name) {
    static const std::unordered_map<std::string_view, unsigned> traits = [] {
        std::unordered_map<std::string_view, unsigned> table;
        auto mark = [&](std::initializer_list<std::string_view> names, TagTrait trait) {
            for (auto name : names)
                table[name] |= trait;
        };
        mark({"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"},
             Formatting);
        mark({"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template", "foreignobject",
              "desc", "title", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"},
             ScopeBoundary);
        mark({"address", "article",  "aside",      "blockquote", "center",  "details", "dialog", "dir",  "div",
              "dl",      "fieldset", "figcaption", "figure",     "footer",  "header",  "hgroup", "main", "menu",
              "nav",     "ol",       "p",          "section",    "summary", "ul",      "h1",     "h2",   "h3",
              "h4",      "h5",       "h6",         "pre",        "listing", "form",    "li",     "dd",   "dt"},
             ClosesP);
        mark({"area",  "base", "basefont", "bgsound", "br",   "col",   "embed",  "frame",
              "hr",    "img",  "input",    "keygen",  "link", "meta",  "param",  "source",
              "track", "wbr",  "html",     "head",    "body", "image", "isindex"},
             OpensNothing);
        mark({"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"}, RawText);
        return table;
    }();
    auto found = traits.find(name);
    return found == traits.end() ? 0 : found->second;
}

bool is_formatting(std::string_view name) {
    return traits_of(name) & Formatting;
}

bool closes_p(std::string_view name) {
    return traits_of(name) & ClosesP;
}

bool opens_nothing(std::string_view name) {
    return traits_of(name) & OpensNothing;
}

bool is_raw_text(std::string_view name) {
    return traits_of(name) & RawText;
}

// The end of the tag that starts at `from` (just after its name): the index after its ">", honouring
// quoted attribute values, or npos when the text ends inside the tag.
std::size_t tag_end(std::string_view html, std::size_t from) {
    bool after_equals = false;
    for (std::size_t i = from; i < html.size(); ++i) {
        char c = html[i];
        if (c == '>')
            return i + 1;
        if (c == '=') {
            after_equals = true;
            continue;
        }
        if (after_equals && !is_space(c)) {
            after_equals = false;
            if (c == '"' || c == '\'') {
                i = html.find(c, i + 1);
                if (i == std::string_view::npos)
                    return i;
            }
        }
    }
    return std::string_view::npos;
}

std::size_t skip_past(std::string_view html, std::size_t from, std::string_view end) {
    auto found = html.find(end, from);
    return found == std::string_view::npos ? html.size() : found + end.size();
}

// The end of a comment that starts at `from` ("<!--" included).
std::size_t comment_end(std::string_view html, std::size_t from) {
    std::size_t i = from + 4;
    if (html.substr(i, 1) == ">")
        return i + 1;
    if (html.substr(i, 2) == "->")
        return i + 2;
    while (true) {
        auto dashes = html.find("--", i);
        if (dashes == std::string_view::npos)
            return html.size();
        if (html.substr(dashes + 2, 1) == ">")
            return dashes + 3;
        if (html.substr(dashes + 2, 2) == "!>")
            return dashes + 4;
        i = dashes + 1;
    }
}

// The place of the end tag "</name" that closes a raw-text element, or the end of the text.
std::size_t raw_text_end(std::string_view html, std::size_t from, std::string_view name) {
    for (std::size_t i = html.find("</", from); i != std::string_view::npos; i = html.find("</", i + 2)) {
        std::size_t after = i + 2 + name.size();
        if (after <= html.size() && equals_lower(name, html.substr(i + 2, name.size())) &&
            (after == html.size() || is_space(html[after]) || html[after] == '/' || html[after] == '>'))
            return i;
    }
    return html.size();
}

class NestingBound {
public:
    // part_size: when not 0, also notes places to cut the text into parts of about that size, each
    // at a start tag where nothing is open; see parts().
    explicit NestingBound(std::size_t part_size = 0) : m_part_size(part_size) {}

    const std::vector<std::size_t>& cuts() const { return m_cuts; }

    // The byte ranges of the tags to remove, in order.
    std::vector<std::pair<std::size_t, std::size_t>> run(std::string_view html) {
        std::size_t i = 0;
        while ((i = html.find('<', i)) != std::string_view::npos) {
            std::size_t lt = i++;
            if (i >= html.size())
                break;
            char c = html[i];
            if (c == '!') {
                if (html.substr(lt, 4) == "<!--")
                    i = comment_end(html, lt);
                else if (m_foreign > 0 && html.substr(lt, 9) == "<![CDATA[")
                    i = skip_past(html, lt + 9, "]]>");
                else
                    i = skip_past(html, i, ">");
                continue;
            }
            if (c == '?') {
                i = skip_past(html, i, ">");
                continue;
            }
            bool end_tag = c == '/';
            std::size_t name_start = end_tag ? i + 1 : i;
            if (name_start >= html.size() || !is_alpha(html[name_start])) {
                if (end_tag) // "</>" is dropped, "</3" is a comment; a lone "<" is text
                    i = skip_past(html, name_start, ">");
                continue;
            }
            std::size_t name_end = name_start;
            while (name_end < html.size() && !is_space(html[name_end]) && html[name_end] != '/' &&
                   html[name_end] != '>')
                ++name_end;
            std::size_t end = tag_end(html, name_end);
            if (end == std::string_view::npos)
                break; // the text ends inside the tag, which the tokenizer drops
            std::string name(html.substr(name_start, name_end - name_start));
            std::ranges::transform(name, name.begin(),
                                   [](unsigned char x) { return static_cast<char>(std::tolower(x)); });
            i = end;
            if (end_tag) {
                end_tag_seen(name, lt, end);
                continue;
            }
            if (m_part_size && depth() == 0 && lt - (m_cuts.empty() ? 0 : m_cuts.back()) >= m_part_size)
                m_cuts.push_back(lt);
            bool self_closing = html[end - 2] == '/';
            bool kept = start_tag_seen(name, html.substr(name_end, end - name_end), self_closing, lt, end);
            if (kept && m_foreign == 0 && name == "plaintext")
                break; // the rest of the text is text
            if (kept && m_foreign == 0 && is_raw_text(name))
                i = raw_text_end(html, i, name);
        }
        return std::move(m_removed);
    }

private:
    struct Formatting {
        std::string name;
        std::string_view attributes;
    };

    std::size_t depth() const { return m_open.size() + m_formatting.size(); }

    void pop() {
        if (m_open.back().name == "svg" || m_open.back().name == "math")
            --m_foreign;
        m_open.pop_back();
    }

    void push(std::string_view name) { m_open.push_back({std::string(name), traits_of(name)}); }
    bool top_is(std::string_view name) const { return !m_open.empty() && m_open.back().name == name; }

    bool start_tag_seen(const std::string& name, std::string_view attributes, bool self_closing, std::size_t begin,
                        std::size_t end) {
        if (m_foreign == 0 && opens_nothing(name))
            return true;
        bool foreign_root = name == "svg" || name == "math";
        if (self_closing && (m_foreign > 0 || foreign_root))
            return true;
        if (m_foreign == 0) {
            // The closings the builder surely makes before opening this element.
            if (closes_p(name) && top_is("p"))
                pop();
            if (!m_open.empty()) {
                const std::string& top = m_open.back().name;
                bool cell = top == "td" || top == "th";
                if ((name == "li" && top == "li") || ((name == "dd" || name == "dt") && (top == "dd" || top == "dt")) ||
                    (name == "option" && top == "option") || ((name == "td" || name == "th") && cell) ||
                    (name == "tr" && cell))
                    pop();
                if (name == "tr" && top_is("tr"))
                    pop();
            }
        }
        // Cells and rows get the row and body the builder makes for them.
        std::vector<std::string_view> implied;
        if (m_foreign == 0 && !m_open.empty()) {
            const std::string& top = m_open.back().name;
            bool cell = name == "td" || name == "th";
            if (cell && top == "table")
                implied = {"tbody", "tr"};
            else if (cell && (top == "tbody" || top == "thead" || top == "tfoot"))
                implied = {"tr"};
            else if (name == "tr" && top == "table")
                implied = {"tbody"};
        }
        if (depth() + implied.size() >= max_nesting) {
            m_removed.emplace_back(begin, end);
            ++m_removed_open;
            return false;
        }
        for (auto element : implied)
            push(element);
        push(name);
        if (foreign_root)
            ++m_foreign;
        if (m_foreign == 0 && is_formatting(name))
            remember_formatting(name, attributes);
        return true;
    }

    void end_tag_seen(const std::string& name, std::size_t begin, std::size_t end) {
        if (m_removed_open > 0 && !opens_nothing(name)) {
            // Closes one of the removed start tags (or stray ones inside them): removed as well.
            m_removed.emplace_back(begin, end);
            --m_removed_open;
            return;
        }
        if (is_formatting(name) && m_foreign == 0) {
            for (auto it = m_formatting.rbegin(); it != m_formatting.rend(); ++it) {
                if (it->name == name) {
                    m_formatting.erase(std::next(it).base());
                    break;
                }
            }
            if (top_is(name))
                pop();
            return;
        }
        for (std::size_t k = m_open.size(); k-- > 0;) {
            if (m_open[k].name == name) {
                while (m_open.size() > k)
                    pop();
                return;
            }
            if (m_open[k].traits & ScopeBoundary)
                return;
        }
    }

    // The builder reopens formatting elements that were closed around them, keeping at most three
    // alike; they count as open until their end tag.
    void remember_formatting(const std::string& name, std::string_view attributes) {
        std::size_t alike = 0;
        for (auto it = m_formatting.rbegin(); it != m_formatting.rend(); ++it) {
            if (it->name == name && it->attributes == attributes && ++alike == 3) {
                m_formatting.erase(std::next(it).base());
                break;
            }
        }
        m_formatting.push_back({name, attributes});
    }

    std::size_t m_part_size;
    std::vector<std::size_t> m_cuts;
    struct OpenElement {
        std::string name;
        unsigned traits;
    };

    std::vector<OpenElement> m_open;
    std::vector<Formatting> m_formatting;
    std::size_t m_foreign = 0;
    std::size_t m_removed_open = 0;
    std::vector<std::pair<std::size_t, std::size_t>> m_removed;
};

// The text without the start and end tags past max_nesting (the text itself when there are none), and
// the places to cut it into parts, moved to match.
struct BoundedText {
    std::string text;
    std::vector<std::size_t> cuts;
};

BoundedText bound_nesting(std::string text, std::size_t part_size = 0) {
    NestingBound bound(part_size);
    auto removed = bound.run(text);
    std::vector<std::size_t> cuts = bound.cuts();
    if (removed.empty())
        return {std::move(text), std::move(cuts)};
    std::string out;
    out.reserve(text.size());
    std::size_t kept_from = 0;
    std::size_t next_cut = 0;
    auto keep_until = [&](std::size_t until) {
        for (; next_cut < cuts.size() && cuts[next_cut] < until; ++next_cut)
            cuts[next_cut] = out.size() + (cuts[next_cut] - kept_from);
        out.append(text, kept_from, until - kept_from);
    };
    for (auto [begin, end] : removed) {
        keep_until(begin);
        // A "<" that was text must not start a tag with what follows the removed one.
        if (!out.empty() && out.back() == '<') {
            out.pop_back();
            out += "&lt;";
        }
        kept_from = end;
    }
    keep_until(text.size());
    return {std::move(out), std::move(cuts)};
}

} // namespace

NodeKind NodeRef::kind() const {
    switch (m_node->type) {
    case GUMBO_NODE_DOCUMENT:
        return NodeKind::Document;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE:
        return NodeKind::Element;
    case GUMBO_NODE_TEXT:
        return NodeKind::Text;
    case GUMBO_NODE_CDATA:
        return NodeKind::CData;
    case GUMBO_NODE_COMMENT:
        return NodeKind::Comment;
    case GUMBO_NODE_WHITESPACE:
        return NodeKind::Whitespace;
    }
    return NodeKind::Comment;
}

bool NodeRef::is_html_element() const {
    return is_element() && m_node->v.element.tag_namespace == GUMBO_NAMESPACE_HTML;
}

std::string NodeRef::name() const {
    if (!is_element())
        return {};
    const GumboElement& element = m_node->v.element;
    std::string name;
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        name = gumbo_normalized_tagname(element.tag);
    } else {
        // Tags the parser has no enum for keep their name only in the source text.
        GumboStringPiece piece = element.original_tag;
        gumbo_tag_from_original_text(&piece);
        if (piece.data)
            name.assign(piece.data, piece.length);
    }
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return name;
}

std::string_view NodeRef::text() const {
    switch (m_node->type) {
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_CDATA:
    case GUMBO_NODE_COMMENT:
    case GUMBO_NODE_WHITESPACE:
        return m_node->v.text.text;
    default:
        return {};
    }
}

std::vector<NodeRef> NodeRef::children() const {
    std::vector<NodeRef> out;
    if (const GumboVector* children = child_vector(m_node)) {
        out.reserve(children->length);
        for (unsigned i = 0; i < children->length; ++i)
            out.emplace_back(static_cast<const GumboNode*>(children->data[i]));
    }
    return out;
}

std::vector<Attribute> NodeRef::attributes() const {
    std::vector<Attribute> out;
    if (!is_element())
        return out;
    const GumboVector& attrs = m_node->v.element.attributes;
    out.reserve(attrs.length);
    for (unsigned i = 0; i < attrs.length; ++i) {
        const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
        out.push_back({attr->name, attr->value, attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE});
    }
    return out;
}

std::optional<std::string_view> NodeRef::attribute(std::string_view name) const {
    for (const Attribute& attr : attributes()) {
        if (!attr.namespaced && attr.name == name)
            return attr.value;
    }
    return std::nullopt;
}

std::string NodeRef::text_content() const {
    std::string out;
    collect_text(m_node, out);
    return out;
}

Document::Document(std::string source, bool fragment) : m_source(std::make_unique<std::string>(std::move(source))) {
    GumboOptions options = kGumboDefaultOptions;
    // Recorded errors are never read, and each one copies the stack of open elements.
    options.max_errors = 0;
    if (fragment) {
        options.fragment_context = GUMBO_TAG_BODY;
        options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    m_output = gumbo_parse_with_options(&options, m_source->data(), m_source->size());
}

Document Document::parse(std::string_view html) {
    return Document(bound_nesting(std::string(html)).text, false);
}

Document Document::parse_fragment(std::string_view html) {
    return Document(bound_nesting(std::string(html)).text, true);
}

void Document::parse_fragment_in_parts(std::string_view html, std::size_t part_size,
                                       const std::function<void(const Document&)>& use) {
    auto bounded = bound_nesting(std::string(html), part_size);
    std::string_view text = bounded.text;
    std::size_t from = 0;
    for (std::size_t cut : bounded.cuts) {
        use(Document(std::string(text.substr(from, cut - from)), true));
        from = cut;
    }
    use(Document(std::string(text.substr(from)), true));
}

Document::Document(Document&& other) noexcept : m_source(std::move(other.m_source)), m_output(other.m_output) {
    other.m_output = nullptr;
}

Document& Document::operator=(Document&& other) noexcept {
    if (this != &other) {
        if (m_output)
            gumbo_destroy_output(&kGumboDefaultOptions, m_output);
        m_source = std::move(other.m_source);
        m_output = other.m_output;
        other.m_output = nullptr;
    }
    return *this;
}

Document::~Document() {
    if (m_output)
        gumbo_destroy_output(&kGumboDefaultOptions, m_output);
}

NodeRef Document::document() const {
    return NodeRef(m_output->document);
}

NodeRef Document::root() const {
    return NodeRef(m_output->root);
}

bool is_void_element(std::string_view name) {
    static constexpr std::array<std::string_view, 18> names = {
        "area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
        "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr",
    };
    return std::ranges::find(names, name) != names.end();
}

namespace {

void append_escaped(std::string& out, std::string_view text, bool in_attribute) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&') {
            out += "&amp;";
        } else if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '"' && in_attribute) {
            out += "&quot;";
        } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += "&nbsp;";
            ++i;
        } else {
            out += c;
        }
    }
}

} // namespace

void append_escaped_text(std::string& out, std::string_view text) {
    append_escaped(out, text, false);
}

void append_escaped_attribute(std::string& out, std::string_view value) {
    append_escaped(out, value, true);
}

} // namespace velmora::html
