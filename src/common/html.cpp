#include "common/html.hpp"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>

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
    if (fragment) {
        options.fragment_context = GUMBO_TAG_BODY;
        options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    }
    m_output = gumbo_parse_with_options(&options, m_source->data(), m_source->size());
}

Document Document::parse(std::string_view html) {
    return Document(std::string(html), false);
}

Document Document::parse_fragment(std::string_view html) {
    return Document(std::string(html), true);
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
