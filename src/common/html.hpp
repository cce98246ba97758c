// A read-only view of HTML parsed by a real HTML5 parser (gumbo), shared by everything that reads
// markup: the content sanitiser, page scraping, EPUB bodies and HTML-to-text. Malformed markup is
// repaired the way browsers repair it, so what we inspect is what a browser would build.
//
// The parser's own types stay inside html.cpp; callers see Document and NodeRef only. A NodeRef is
// valid while its Document lives.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct GumboInternalNode;
struct GumboInternalOutput;

namespace velmora::html {

// Elements open at once, at most. Deeper start tags are removed before parsing, with their end tags,
// and their content joins the element that holds them (browsers likewise stop nesting at a few hundred
// levels). The parser's cost grows with this depth for every tag it reads.
inline constexpr std::size_t max_nesting = 256;

enum class NodeKind {
    Document,
    Element, // includes <template>, whose content appears as its children
    Text,
    CData, // only inside foreign (SVG, MathML) content
    Comment,
    Whitespace, // text made only of white space
};

struct Attribute {
    std::string_view name;  // lower case for HTML attributes
    std::string_view value; // character references already decoded
    bool namespaced;        // xlink:, xml: or xmlns: attributes of foreign content
};

class NodeRef {
public:
    explicit NodeRef(const GumboInternalNode* node) : m_node(node) {}

    NodeKind kind() const;
    bool is_element() const { return kind() == NodeKind::Element; }
    // True for elements of the HTML namespace (not SVG or MathML).
    bool is_html_element() const;

    // Elements: the tag name in lower case ("p", "my-widget"); empty for other kinds.
    std::string name() const;
    // Text, CData, Comment, Whitespace: the decoded text; empty for other kinds.
    std::string_view text() const;

    std::vector<NodeRef> children() const;
    std::vector<Attribute> attributes() const;
    // The value of an attribute without namespace, by lower-case name.
    std::optional<std::string_view> attribute(std::string_view name) const;

    // The concatenated text of every Text, CData and Whitespace descendant, in document order.
    std::string text_content() const;

private:
    const GumboInternalNode* m_node;
};

class Document {
public:
    // A whole page: the tree starts at the document node. Both parsers keep nesting within max_nesting.
    static Document parse(std::string_view html);
    // A fragment as if it were the content of <body>: root() is the synthetic <html> element that
    // holds the fragment's nodes as its children.
    static Document parse_fragment(std::string_view html);
    // A long fragment a part at a time, for readers that need one part's tree in memory at once (the
    // tree takes many times the size of its text). Each part, of part_size bytes or more, is cut
    // before a start tag where no element is open, so nothing the parser does reaches across a cut and
    // the parts' nodes are the whole fragment's. `use` gets each part's document in order; a fragment
    // with no such place is one part.
    static void parse_fragment_in_parts(std::string_view html, std::size_t part_size,
                                        const std::function<void(const Document&)>& use);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    NodeRef document() const;
    NodeRef root() const;

private:
    // source: text already within max_nesting.
    Document(std::string source, bool fragment);
    // The parser keeps pointers into the source, so the text lives as long as the tree.
    std::unique_ptr<std::string> m_source;
    GumboInternalOutput* m_output = nullptr;
};

// Elements that have no end tag and no content.
bool is_void_element(std::string_view name);

// Serialisation escapes of the HTML standard: text escapes & < > and U+00A0; attribute values escape
// & " and U+00A0, and < > as well so that no reparsing context can read a tag out of a value.
void append_escaped_text(std::string& out, std::string_view text);
void append_escaped_attribute(std::string& out, std::string_view value);

} // namespace velmora::html
