// The DOCX manuscript reader: the main document part found through the package relationships, its
// body's paragraphs in order, split into chapters at headings.
#include "files/manuscript_parsing.hpp"

#include "common/unicode.hpp"
#include "files/xml_tree.hpp"
#include "files/zip_reader.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace velmora::files::importer {

namespace {

constexpr std::string_view relationships_ns = "http://schemas.openxmlformats.org/package/2006/relationships";
// Word writes the transitional namespaces; a document saved as "strict" uses the second of each pair.
constexpr std::array<std::string_view, 2> office_document_types{
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument",
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument",
};
constexpr std::array<std::string_view, 2> wordprocessing_ns{
    "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    "http://purl.oclc.org/ooxml/wordprocessingml/main",
};

std::unexpected<Error> read_error(std::string_view diagnostic) {
    return fail(ErrorCode::Validation, fmt::format("Docx read error: {}", diagnostic));
}

bool is_word(const xml::Element& element, std::string_view local_name) {
    return element.local_name() == local_name && std::find(wordprocessing_ns.begin(), wordprocessing_ns.end(),
                                                           element.namespace_uri()) != wordprocessing_ns.end();
}

std::optional<xml::Element> word_child(const xml::Element& parent, std::string_view local_name) {
    for (const auto& child : parent.children()) {
        if (is_word(child, local_name))
            return child;
    }
    return std::nullopt;
}

Result<std::string> main_part_name(ZipReader& archive) {
    auto rels = archive.read("_rels/.rels");
    if (!rels)
        return read_error(rels.error().message);
    if (!*rels)
        return read_error("the package has no relationships (_rels/.rels)");
    auto doc = xml::Document::parse(**rels);
    if (!doc)
        return read_error(fmt::format("_rels/.rels: {}", doc.error().message));
    auto root = doc->root();
    if (root && root->is(relationships_ns, "Relationships")) {
        for (const auto& rel : root->children()) {
            auto type = rel.attribute("Type");
            if (!rel.is(relationships_ns, "Relationship") || !type ||
                std::find(office_document_types.begin(), office_document_types.end(), *type) ==
                    office_document_types.end())
                continue;
            if (auto name = entry_name_of(rel.attribute("Target").value_or("")); name && !name->empty())
                return *name;
        }
    }
    return read_error("the package has no main document part");
}

// The text of the runs that are direct children of the paragraph: only their text elements count.
std::string paragraph_text(const xml::Element& paragraph) {
    std::string text;
    for (const auto& run : paragraph.children()) {
        if (!is_word(run, "r"))
            continue;
        for (const auto& item : run.children()) {
            if (is_word(item, "t"))
                text += item.own_text();
        }
    }
    return text;
}

std::optional<std::string> paragraph_style(const xml::Element& paragraph) {
    auto properties = word_child(paragraph, "pPr");
    if (!properties)
        return std::nullopt;
    auto style = word_child(*properties, "pStyle");
    if (!style)
        return std::nullopt;
    for (auto ns : wordprocessing_ns) {
        if (auto id = style->attribute("val", ns))
            return id;
    }
    return std::nullopt;
}

} // namespace

Result<std::vector<Chapter>> parse_docx(const std::string& path) {
    auto archive = ZipReader::open(path);
    if (!archive) {
        if (archive.error().failure == ZipReader::Failure::File)
            return fail(ErrorCode::Io, archive.error().message);
        return read_error(archive.error().message);
    }
    auto name = TRY(main_part_name(*archive));
    auto bytes = archive->read(name);
    if (!bytes)
        return read_error(bytes.error().message);
    if (!*bytes)
        return read_error(fmt::format("the main document part {} is missing", name));
    auto doc = xml::Document::parse(**bytes);
    if (!doc)
        return read_error(fmt::format("{}: {}", name, doc.error().message));
    bytes->reset(); // the tree holds what is needed from here on
    auto root = doc->root();
    auto body = root && is_word(*root, "document") ? word_child(*root, "body") : std::nullopt;
    if (!body)
        return read_error(fmt::format("{} has no document body", name));

    std::vector<Chapter> chapters;
    Chapter current{"Chapter 1", {}};
    for (const auto& child : body->children()) {
        if (!is_word(child, "p"))
            continue;
        auto text = paragraph_text(child);
        auto style = paragraph_style(child);
        auto trimmed = unicode::trim_white_space(text);
        bool heading = style && unicode::to_lower(*style).find("heading") != std::string::npos;
        if (!heading)
            heading = starts_like_chapter(trimmed);
        if (heading) {
            if (!current.content.empty())
                chapters.push_back(std::move(current));
            current = Chapter{std::string(trimmed), {}};
        } else {
            current.content += text;
            current.content += "\n\n";
        }
    }
    if (!current.content.empty())
        chapters.push_back(std::move(current));
    return chapters;
}

} // namespace velmora::files::importer
