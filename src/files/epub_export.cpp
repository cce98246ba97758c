/*
 * Turns a book and its ordered chapters into the bytes of an EPUB package. The export entry point
 * compiles the manuscript, draws an identifier and passes both to the builder, which renders each
 * part as a string and adds it to one zip package. The parts refer to each other by name only: a
 * chapter's zero-based position gives its file name and manifest id, and one identifier goes into
 * both the package document and the NCX. Titles and other book fields are escaped on their way
 * into the markup, while chapter content is converted to XHTML instead.
 */
#include "files/epub_export.hpp"

#include "common/uuid.hpp"
#include "files/language_tag.hpp"
#include "files/manuscript_text.hpp"
#include "files/xhtml_body.hpp"
#include "files/xml_text.hpp"
#include "files/zip_package.hpp"

#include <fmt/format.h>

namespace velmora::files::exporter {

// A const at namespace scope is private to its source file by default; the extern declaration in
// the included header gives this one external linkage.
const std::string_view epub_chapter_style =
    "<style type=\"text/css\">\n"
    "            body { font-family: serif; line-height: 1.6; padding: 5%; }\n"
    "            h1 { text-align: center; margin-bottom: 2em; page-break-before: always; }\n"
    "            p { margin-top: 0; margin-bottom: 1em; text-indent: 1.5em; text-align: justify; }\n"
    "        </style>";

namespace {

// XML allows nothing before the declaration, so the builders below start their output string with
// it.
constexpr std::string_view xml_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// full-path counts from the archive root and must equal the name under which build_epub adds the
// package document.
constexpr std::string_view container_xml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "  <rootfiles>\n"
    "    <rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>\n"
    "  </rootfiles>\n"
    "</container>\n";

// Tells readers that honour it to use the fonts the documents name.
constexpr std::string_view display_options_xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                 "<display_options>\n"
                                                 "  <platform name=\"*\">\n"
                                                 "    <option name=\"specified-fonts\">true</option>\n"
                                                 "  </platform>\n"
                                                 "</display_options>\n";

// Positions start at 0, so the first chapter is chapter_0.xhtml. content_opf spells the same
// pattern out itself, so a change of name has to be made in both places.
std::string chapter_file(std::size_t position) {
    return fmt::format("chapter_{}.xhtml", position);
}

// The chapter count is enough here, because manifest ids and hrefs follow from the position alone.
// Hrefs are relative to the folder of this document, OEBPS/.
std::string content_opf(const database::Book& book, std::size_t chapter_count, std::string_view uuid) {
    std::string out(xml_declaration);
    out += "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"2.0\" unique-identifier=\"BookId\">\n"
           "  <metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:opf=\"http://www.idpf.org/2007/opf\">\n"
           "    <dc:title>";
    append_xml_escaped(out, book.title);
    out += "</dc:title>\n    <dc:creator opf:role=\"aut\">";
    // Only an absent author becomes "Unknown"; an empty string is written as it is.
    append_xml_escaped(out, book.author ? std::string_view(*book.author) : "Unknown");
    out += "</dc:creator>\n    <dc:language>";
    append_xml_escaped(out, language_tag(book.language));
    out += "</dc:language>\n";
    // The id must match unique-identifier on the package element. The uuid is inserted without
    // escaping, so it must hold no markup characters.
    out += fmt::format("    <dc:identifier id=\"BookId\" opf:scheme=\"UUID\">urn:uuid:{}</dc:identifier>\n", uuid);
    out += "    <meta name=\"generator\" content=\"Velmora\"/>\n"
           "  </metadata>\n"
           "  <manifest>\n"
           "    <item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>\n"
           "    <item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\"/>\n"
           "    <item id=\"stylesheet\" href=\"stylesheet.css\" media-type=\"text/css\"/>\n";
    for (std::size_t i = 0; i < chapter_count; ++i)
        out += fmt::format(
            "    <item id=\"chapter_{0}\" href=\"chapter_{0}.xhtml\" media-type=\"application/xhtml+xml\"/>\n", i);
    // The toc value is the manifest id of the NCX. The contents page comes first in the spine, so
    // it is read before the chapters.
    out += "  </manifest>\n"
           "  <spine toc=\"ncx\">\n"
           "    <itemref idref=\"nav\"/>\n";
    // The order of these references is the reading order, and each idref must repeat an id from
    // the manifest loop above.
    for (std::size_t i = 0; i < chapter_count; ++i)
        out += fmt::format("    <itemref idref=\"chapter_{}\"/>\n", i);
    out += "  </spine>\n"
           "  <guide>\n"
           "    <reference type=\"toc\" title=\"Contents\" href=\"nav.xhtml\"/>\n"
           "  </guide>\n"
           "</package>\n";
    return out;
}

// The order doubles as the element's id, so it must be unique within the map. The label is escaped
// but src is not: callers pass fixed or generated file names.
void nav_point(std::string& out, std::size_t order, std::string_view label, std::string_view src) {
    out += fmt::format("    <navPoint id=\"navPoint-{0}\" playOrder=\"{0}\">\n      <navLabel><text>", order);
    append_xml_escaped(out, label);
    out += fmt::format("</text></navLabel>\n      <content src=\"{}\"/>\n    </navPoint>\n", src);
}

std::string toc_ncx(const database::Book& book, const std::vector<database::Node>& chapters, std::string_view uuid) {
    std::string out(xml_declaration);
    out += "<ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\">\n  <head>\n";
    // This must be the same value, prefix included, as the identifier in the package document,
    // since it ties the NCX to its package.
    out += fmt::format("    <meta name=\"dtb:uid\" content=\"urn:uuid:{}\"/>\n", uuid);
    out += "    <meta name=\"dtb:depth\" content=\"1\"/>\n"
           "    <meta name=\"dtb:totalPageCount\" content=\"0\"/>\n"
           "    <meta name=\"dtb:maxPageNumber\" content=\"0\"/>\n"
           "  </head>\n  <docTitle><text>";
    append_xml_escaped(out, book.title);
    out += "</text></docTitle>\n  <navMap>\n";
    // The map needs one entry at least: a book without chapters points at its contents page.
    if (chapters.empty())
        nav_point(out, 1, book.title, "nav.xhtml");
    // Play order counts from 1 and files from 0: the first chapter is navPoint-1 and points at
    // chapter_0.xhtml.
    for (std::size_t i = 0; i < chapters.size(); ++i)
        nav_point(out, i + 1, chapters[i].title, chapter_file(i));
    out += "  </navMap>\n</ncx>\n";
    return out;
}

// The contents page at the front of the book.
std::string nav_xhtml(const database::Book& book, const std::vector<database::Node>& chapters) {
    std::string out(xml_declaration);
    out += "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>";
    append_xml_escaped(out, book.title);
    out += "</title></head><body><h1>Contents</h1>";
    // XHTML does not allow a list without items, so a book without chapters gets the heading
    // alone.
    if (!chapters.empty()) {
        out += "<ol>";
        for (std::size_t i = 0; i < chapters.size(); ++i) {
            out += fmt::format("<li><a href=\"{}\">", chapter_file(i));
            append_xml_escaped(out, chapters[i].title);
            out += "</a></li>";
        }
        out += "</ol>";
    }
    out += "</body></html>\n";
    return out;
}

} // namespace

std::string epub_chapter_document(std::string_view title, std::string_view content_html) {
    std::string out(xml_declaration);
    out += "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>";
    append_xml_escaped(out, title);
    out += "</title>";
    out += epub_chapter_style;
    out += "</head><body><h1>";
    append_xml_escaped(out, title);
    out += "</h1>";
    // The content is already markup; escaping it like the title would show its tags as text.
    out += html_to_xhtml_body(content_html);
    out += "</body></html>";
    return out;
}

Result<std::string> build_epub(const database::Book& book, const std::vector<database::Node>& chapters,
                               std::string_view uuid) {
    ZipPackage package;
    // Readers recognise the format by this first, uncompressed part.
    package.add("mimetype", "application/epub+zip", ZipMethod::Store);
    package.add("META-INF/container.xml", std::string(container_xml));
    package.add("META-INF/com.apple.ibooks.display-options.xml", std::string(display_options_xml));
    package.add("OEBPS/content.opf", content_opf(book, chapters.size(), uuid));
    package.add("OEBPS/toc.ncx", toc_ncx(book, chapters, uuid));
    package.add("OEBPS/nav.xhtml", nav_xhtml(book, chapters));
    package.add("OEBPS/stylesheet.css", "");
    // A chapter without content still gets a file with its heading, because the manifest, spine
    // and both tables of contents already list every position.
    for (std::size_t i = 0; i < chapters.size(); ++i) {
        const auto& chapter = chapters[i];
        package.add("OEBPS/" + chapter_file(i),
                    epub_chapter_document(chapter.title, chapter.content ? std::string_view(*chapter.content) : ""));
    }
    // Finishing consumes the package, so nothing can be added after this.
    return std::move(package).finish();
}

Result<std::string> export_to_epub(database::Connection& conn, std::string_view book_id) {
    auto manuscript = TRY(compile_manuscript_for_export(conn, book_id));
    // The identifier is drawn per call, so two exports of an unchanged book carry different ones.
    return build_epub(manuscript.book, manuscript.chapters, new_uuid_v4());
}

} // namespace velmora::files::exporter
