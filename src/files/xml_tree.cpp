/*
 * Turns bytes into a libxml2 tree and reads it through thin wrappers. Document owns the tree and
 * frees it; an Element is just a pointer to one of its nodes, so elements and the string views
 * they return stay valid only while that tree lives. Parsing first sets up libxml2 for the
 * process, then accepts only well-formed input. From the root, the child lookups go down one level
 * at a time, while names, attributes and text are read from the nodes on demand.
 */
#include "files/xml_tree.hpp"

#include "common/unicode.hpp"

#include <fmt/format.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>
#include <mutex>

namespace velmora::files::xml {

namespace {

// Every external load (a DTD, an external entity, an XInclude) is refused, whatever the options: the
// parts we read are self-contained.
xmlParserInputPtr refuse_external(const char*, const char*, xmlParserCtxtPtr) {
    return nullptr;
}

// The entity loader is a setting of the whole process, so other code using libxml2 in it gets the
// refusal too. call_once makes parses that start on several threads wait until both steps are
// done.
void init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuse_external);
    });
}

std::string_view view(const xmlChar* text) {
    // A string_view built from a null pointer would be undefined behaviour, so null becomes empty.
    return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

} // namespace

std::string_view Element::local_name() const {
    return view(m_node->name);
}

std::string_view Element::namespace_uri() const {
    return m_node->ns ? view(m_node->ns->href) : std::string_view();
}

bool Element::is(std::string_view namespace_uri_, std::string_view local_name_) const {
    return local_name() == local_name_ && namespace_uri() == namespace_uri_;
}

std::vector<Element> Element::children() const {
    std::vector<Element> out;
    for (const xmlNode* child = m_node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE)
            out.emplace_back(child);
    }
    return out;
}

std::optional<Element> Element::first_child(std::string_view namespace_uri_, std::string_view local_name_) const {
    for (const xmlNode* child = m_node->children; child; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && Element(child).is(namespace_uri_, local_name_))
            return Element(child);
    }
    return std::nullopt;
}

std::optional<std::string> Element::attribute(std::string_view local_name_, std::string_view namespace_uri_) const {
    for (const xmlAttr* attr = m_node->properties; attr; attr = attr->next) {
        if (view(attr->name) != local_name_)
            continue;
        // An unprefixed attribute has no namespace even under a default one, so it is found with
        // an empty URI; w:val is found only with the URI bound to w.
        std::string_view attr_ns = attr->ns ? view(attr->ns->href) : std::string_view();
        if (attr_ns != namespace_uri_)
            continue;
        // Only the literal text: an entity reference in a value adds nothing.
        std::string value;
        for (const xmlNode* part = attr->children; part; part = part->next) {
            if (part->type == XML_TEXT_NODE)
                value += view(part->content);
        }
        return value;
    }
    return std::nullopt;
}

// With the children "a", an element holding "c", and "d", this gives "ad", where text_content
// gives "acd".
std::string Element::own_text() const {
    std::string out;
    for (const xmlNode* child = m_node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            out += view(child->content);
    }
    return out;
}

std::string Element::text_content() const {
    std::string out;
    for (const xmlNode* child = m_node->children; child; child = child->next) {
        if (child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE)
            out += view(child->content);
        else if (child->type == XML_ELEMENT_NODE)
            out += Element(child).text_content();
    }
    return out;
}

void Document::Freer::operator()(xmlDoc* doc) const {
    xmlFreeDoc(doc);
}

Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Result<Document> Document::parse(std::string_view bytes) {
    init_once();
    // libxml2 takes the length as an int, so a larger size would not survive the cast below.
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX))
        return fail(ErrorCode::Validation, "document too large");
    xmlParserCtxtPtr context = xmlNewParserCtxt();
    if (!context)
        return fail(ErrorCode::Generic, "out of memory");
    // No XML_PARSE_NOENT (entities stay references), no DTDLOAD/DTDATTR/DTDVALID (no DTD is read),
    // NONET; NOERROR and NOWARNING keep libxml2 from printing on standard error.
    int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    xmlDocPtr doc = xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
    std::string message;
    if (!doc || !context->wellFormed) {
        // The error belongs to the context, so its text is copied before the context is freed.
        const xmlError* error = xmlCtxtGetLastError(context);
        std::string text = error && error->message ? std::string(error->message) : "malformed document";
        // libxml2 usually ends its messages with a line feed, which would split the text before
        // "at line".
        while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
            text.pop_back();
        message = error ? fmt::format("{} at line {} column {}", text, error->line, error->int2) : text;
        if (doc)
            xmlFreeDoc(doc);
        doc = nullptr;
    }
    xmlFreeParserCtxt(context);
    // The message may quote bytes of the input, hence the conversion to valid UTF-8.
    if (!doc)
        return fail(ErrorCode::Validation, unicode::to_valid_utf8(message));
    return Document(doc);
}

std::optional<Element> Document::root() const {
    const xmlNode* root = xmlDocGetRootElement(m_doc.get());
    if (!root)
        return std::nullopt;
    return Element(root);
}

} // namespace velmora::files::xml
