// The DOCX manuscript reader: the main document part found through the package relationships, the
// paragraphs of its body in document order (those in tables and content controls too), split into
// chapters at headings.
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
            auto name = entry_name_of(rel.attribute("Target").value_or(""));
            if (!name || name->empty())
                continue;
            // A relationships part describes other parts and is never a document itself.
            if (name->ends_with(".rels"))
                return read_error(
                    fmt::format("the package names the relationships part {} as its main document", *name));
            return *name;
        }
    }
    return read_error("the package has no main document part");
}

// Containers whose content is not in the document as it reads: tracked deletions and the old place of
// moved text. Every other WordprocessingML container (hyperlinks, tracked insertions, content controls,
// smart tags, custom XML, simple fields) holds text of the document and is read through.
bool is_removed_text(const xml::Element& element) {
    return is_word(element, "del") || is_word(element, "moveFrom");
}

// A run's text: its text elements, a tab as white space and a break as the end of a line. Field codes,
// deleted text, symbols, drawings and note marks add nothing.
void append_run_text(const xml::Element& run, std::string& text) {
    for (const auto& item : run.children()) {
        if (is_word(item, "t"))
            text += item.own_text();
        else if (is_word(item, "tab") || is_word(item, "ptab"))
            text += '\t';
        else if (is_word(item, "br") || is_word(item, "cr"))
            text += '\n';
    }
}

// The text of the paragraph's runs in document order, those inside its containers included.
void append_paragraph_text(const xml::Element& container, std::string& text) {
    for (const auto& child : container.children()) {
        if (is_word(child, "r"))
            append_run_text(child, text);
        else if (child.namespace_uri() == container.namespace_uri() && !is_removed_text(child) &&
                 !is_word(child, "pPr") && !is_word(child, "rPr"))
            append_paragraph_text(child, text);
    }
}

std::string paragraph_text(const xml::Element& paragraph) {
    std::string text;
    append_paragraph_text(paragraph, text);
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

// Splits the body's paragraphs into chapters at headings. Paragraphs are read in document order
// wherever they stand: in tables (cell by cell, row by row) and in content controls too.
class ChapterSplitter {
public:
    // In a table every paragraph is text: a chapter never starts in a cell, and a table's header row
    // (often of a style such as "TableHeading") is no chapter title.
    Result<void> read_blocks(const xml::Element& container, bool in_table = false) {
        for (const auto& child : container.children()) {
            if (is_word(child, "p"))
                TRY(add_paragraph(child, in_table));
            else if (child.namespace_uri() == container.namespace_uri() && !is_removed_text(child))
                TRY(read_blocks(child, in_table || is_word(child, "tbl")));
        }
        return {};
    }

    bool saw_heading() const { return m_saw_heading; }

    Result<std::vector<Chapter>> finish() && {
        if (!m_current.content.empty())
            m_chapters.push_back(std::move(m_current));
        TRY(check_chapter_count(m_chapters.size()));
        return std::move(m_chapters);
    }

private:
    Result<void> add_paragraph(const xml::Element& paragraph, bool in_table) {
        auto text = paragraph_text(paragraph);
        auto trimmed = unicode::trim_white_space(text);
        bool heading = false;
        if (!in_table) {
            auto style = paragraph_style(paragraph);
            heading = (style && unicode::to_lower(*style).find("heading") != std::string::npos) ||
                      starts_like_chapter(trimmed);
        }
        if (heading) {
            m_saw_heading = true;
            if (!m_current.content.empty()) {
                m_chapters.push_back(std::move(m_current));
                TRY(check_chapter_count(m_chapters.size()));
            }
            // A title is one line: a break or tab inside the heading reads as a space.
            std::string title(trimmed);
            for (auto& c : title) {
                if (c == '\n' || c == '\t')
                    c = ' ';
            }
            m_current = Chapter{std::move(title), {}};
        } else {
            m_current.content += text;
            m_current.content += "\n\n";
        }
        return {};
    }

    std::vector<Chapter> m_chapters;
    Chapter m_current{"Chapter 1", {}};
    bool m_saw_heading = false;
};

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

    ChapterSplitter splitter;
    TRY(splitter.read_blocks(*body));
    bool headings = splitter.saw_heading();
    auto chapters = TRY(std::move(splitter).finish());
    if (chapters.empty())
        return fail(ErrorCode::Validation, headings ? "No chapter found: the document holds headings and no text"
                                                    : "No chapter found: the document holds no text");
    return chapters;
}

} // namespace velmora::files::importer
