// A read-only view of an XML document from outside (the parts of a DOCX or EPUB), parsed by libxml2 so
// that reading it can neither reach out nor blow up: no network, no external entity or DTD is loaded,
// and entity references are never substituted (an entity's text is not part of any text read here).
// libxml2's types stay inside xml_tree.cpp.
#pragma once

#include "common/result.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace velmora::files::xml {

class Element {
public:
    explicit Element(const _xmlNode* node) : m_node(node) {}

    std::string_view local_name() const;
    // The element's namespace URI; empty when it has none.
    std::string_view namespace_uri() const;
    bool is(std::string_view namespace_uri, std::string_view local_name) const;

    // Child elements in document order (text, comments and entity references left out).
    std::vector<Element> children() const;
    std::optional<Element> first_child(std::string_view namespace_uri, std::string_view local_name) const;
    // An attribute by local name: without namespace when namespace_uri is empty.
    std::optional<std::string> attribute(std::string_view local_name, std::string_view namespace_uri = {}) const;
    // The text and CDATA children joined, in order; nested elements and entity references add nothing.
    std::string own_text() const;
    // The text of the element and of every element inside it, in document order.
    std::string text_content() const;

private:
    const _xmlNode* m_node;
};

class Document {
public:
    // Fails with the parser's first error, "{message} at line {L} column {C}".
    static Result<Document> parse(std::string_view bytes);

    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;
    ~Document();

    std::optional<Element> root() const;

private:
    struct Freer {
        void operator()(_xmlDoc* doc) const;
    };
    explicit Document(_xmlDoc* doc) : m_doc(doc) {}
    std::unique_ptr<_xmlDoc, Freer> m_doc;
};

} // namespace velmora::files::xml
