/*
 * Builds a Word document in memory as a ZIP package of XML parts. export_to_docx loads the
 * manuscript, and build_docx appends title, author, headings and chapter lines to one body string,
 * then packs it with the fixed parts. The parts find each other by path, so renaming or adding one
 * means changing its package entry, its content type and its relationship together. No clock or
 * random value goes into the XML, so equal input gives equal parts.
 */
#include "files/docx_export.hpp"

#include "files/chapter_lines.hpp"
#include "files/manuscript_text.hpp"
#include "files/xml_text.hpp"
#include "files/zip_package.hpp"

namespace velmora::files::exporter {

namespace {

// Has to be the very first bytes of a part, since XML allows nothing before it.
constexpr std::string_view xml_declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view wordml = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

constexpr std::string_view content_types_xml =
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/word/document.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
    "<Override PartName=\"/word/styles.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
    "<Override PartName=\"/word/settings.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>"
    "<Override PartName=\"/word/fontTable.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml\"/>"
    "<Override PartName=\"/docProps/core.xml\" "
    "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
    "<Override PartName=\"/docProps/app.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
    "</Types>";

// Targets here are relative to the package root; the first one is how a reader finds the main
// document.
constexpr std::string_view package_rels_xml =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"word/document.xml\"/>"
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
    "Target=\"docProps/core.xml\"/>"
    "<Relationship Id=\"rId3\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
    "Target=\"docProps/app.xml\"/>"
    "</Relationships>";

// Targets here are relative to the folder of document.xml, so "styles.xml" means word/styles.xml.
constexpr std::string_view document_rels_xml =
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
    "Target=\"styles.xml\"/>"
    "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/settings\" "
    "Target=\"settings.xml\"/>"
    "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/fontTable\" "
    "Target=\"fontTable.xml\"/>"
    "</Relationships>";

// The default run: a serif face at 12 points; every paragraph sets its own size anyway.
constexpr std::string_view styles_body =
    "<w:docDefaults><w:rPrDefault><w:rPr>"
    "<w:rFonts w:ascii=\"Times New Roman\" w:hAnsi=\"Times New Roman\" w:eastAsia=\"Times New Roman\" "
    "w:cs=\"Times New Roman\"/>"
    "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/><w:lang w:val=\"en-US\"/>"
    "</w:rPr></w:rPrDefault><w:pPrDefault/></w:docDefaults>"
    "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\"><w:name w:val=\"Normal\"/></w:style>";

// Compatibility mode 15 keeps Word from opening the document in the mode for older formats. The
// tab stop of 720 twips is half an inch.
constexpr std::string_view settings_body =
    "<w:defaultTabStop w:val=\"720\"/><w:characterSpacingControl w:val=\"doNotCompress\"/>"
    "<w:compat><w:compatSetting w:name=\"compatibilityMode\" w:uri=\"http://schemas.microsoft.com/office/word\" "
    "w:val=\"15\"/></w:compat>";

// Describes the face that the default run names; the font itself is not embedded.
constexpr std::string_view font_table_body = "<w:font w:name=\"Times New Roman\"><w:family w:val=\"roman\"/>"
                                             "<w:pitch w:val=\"variable\"/></w:font>";

constexpr std::string_view core_xml =
    "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"><cp:revision>1</cp:revision></cp:coreProperties>";

constexpr std::string_view app_xml =
    "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\">"
    "<Application>Velmora</Application></Properties>";

// A4 portrait with the margins of a typical manuscript page, in twips.
constexpr std::string_view section_properties =
    "<w:sectPr><w:pgSz w:w=\"11906\" w:h=\"16838\"/>"
    "<w:pgMar w:top=\"1985\" w:right=\"1701\" w:bottom=\"1701\" w:left=\"1701\" w:header=\"851\" w:footer=\"992\" "
    "w:gutter=\"0\"/></w:sectPr>";

// Wraps a body in a root element that binds the prefix "w", so root "styles" becomes w:styles. The
// body goes in as it is, so any text in it must already be escaped.
std::string word_part(std::string_view root, std::string_view body) {
    std::string out(xml_declaration);
    out += "<w:";
    out += root;
    out += " xmlns:w=\"";
    out += wordml;
    out += "\">";
    out += body;
    out += "</w:";
    out += root;
    out += '>';
    return out;
}

// For the parts that bring their own root element and namespaces.
std::string with_declaration(std::string_view xml) {
    return std::string(xml_declaration) + std::string(xml);
}

enum class Weight { Regular, Bold };
enum class Align { Left, Center };

struct ParagraphFormat {
    // Half-points are the unit of w:sz, so 24 is 12 points.
    int half_points;
    // Bold covers the whole paragraph; Regular leaves the choice to each run's own emphasis.
    Weight weight;
    Align align = Align::Left;
    bool page_break_before = false;
    int spacing_after = 0; // twips, 0: not set
    int left_indent = 0;   // twips, 0: not set
};

constexpr ParagraphFormat title_format{48, Weight::Bold, Align::Center};
constexpr ParagraphFormat author_format{24, Weight::Regular, Align::Center};
// 16 points bold on a new page, with 20 points (400 twips) below. The break applies to the first
// chapter too, which leaves the title and author on a page of their own.
constexpr ParagraphFormat heading_format{32, Weight::Bold, Align::Left, true, 400};
// 12 points, with 12 points (240 twips) below. The indent of half an inch (720 twips) moves every
// line of the paragraph, not just the first.
constexpr ParagraphFormat body_format{24, Weight::Regular, Align::Left, false, 240, 720};

// One paragraph of runs. Property children follow the schema's order (CT_PPr: pageBreakBefore, spacing,
// ind, jc; CT_RPr: b, bCs, i, iCs, strike, sz, szCs, u), which strict readers enforce.
void append_paragraph(std::string& out, const StyledLine& runs, const ParagraphFormat& format) {
    out += "<w:p>";
    // Must test every property written below: one missing from this condition would be lost in a
    // paragraph that sets nothing else.
    bool any_paragraph_property =
        format.page_break_before || format.spacing_after || format.left_indent || format.align == Align::Center;
    if (any_paragraph_property) {
        out += "<w:pPr>";
        if (format.page_break_before)
            out += "<w:pageBreakBefore/>";
        if (format.spacing_after)
            out += "<w:spacing w:after=\"" + std::to_string(format.spacing_after) + "\"/>";
        if (format.left_indent)
            out += "<w:ind w:left=\"" + std::to_string(format.left_indent) + "\"/>";
        if (format.align == Align::Center)
            out += "<w:jc w:val=\"center\"/>";
        out += "</w:pPr>";
    }
    auto size = std::to_string(format.half_points);
    for (const auto& run : runs) {
        out += "<w:r><w:rPr>";
        // The paragraph's weight and the run's emphasis are joined, so the element is written once
        // even when both ask for bold. The "Cs" twins here and below carry the same setting to
        // complex scripts such as Arabic and Hebrew.
        if (format.weight == Weight::Bold || run.emphasis.bold)
            out += "<w:b/><w:bCs/>";
        if (run.emphasis.italic)
            out += "<w:i/><w:iCs/>";
        if (run.emphasis.strike)
            out += "<w:strike/>";
        out += "<w:sz w:val=\"" + size + "\"/><w:szCs w:val=\"" + size + "\"/>";
        if (run.emphasis.underline)
            out += "<w:u w:val=\"single\"/>";
        // Runs of one line can begin or end with a space, as in "ab " before an italic "cd";
        // without the preserve attribute a reader may drop it and join the words.
        out += "</w:rPr><w:t xml:space=\"preserve\">";
        // Titles, authors and chapter text all reach the XML through this call, so "&" and "<" in
        // them cannot break the markup.
        append_xml_escaped(out, run.text);
        out += "</w:t></w:r>";
    }
    out += "</w:p>";
}

// A paragraph of one plain run: the title, the author and the headings (an empty text gives an empty run).
void append_paragraph(std::string& out, std::string_view text, const ParagraphFormat& format) {
    append_paragraph(out, StyledLine{TextRun{std::string(text), {}}}, format);
}

} // namespace

// Works on plain data without a connection and writes the chapters in the order given.
Result<std::string> build_docx(const database::Book& book, const std::vector<database::Node>& chapters) {
    std::string body;
    append_paragraph(body, book.title, title_format);
    // A missing author writes no paragraph, while a present but empty one still writes an empty
    // line.
    if (book.author)
        append_paragraph(body, *book.author, author_format);
    for (const auto& chapter : chapters) {
        append_paragraph(body, chapter.title, heading_format);
        // A chapter without content yields no lines and is left with its heading alone.
        for (const auto& line : chapter_lines(chapter.content))
            append_paragraph(body, line, body_format);
    }
    // The schema wants the section properties as the last child of the body, so they follow all
    // paragraphs.
    body += section_properties;

    // Entry names have to match the paths in the content types and relationships above, or a
    // reader will not find the part.
    ZipPackage package;
    package.add("[Content_Types].xml", with_declaration(content_types_xml));
    package.add("_rels/.rels", with_declaration(package_rels_xml));
    package.add("word/document.xml", word_part("document", "<w:body>" + body + "</w:body>"));
    package.add("word/_rels/document.xml.rels", with_declaration(document_rels_xml));
    package.add("word/styles.xml", word_part("styles", styles_body));
    package.add("word/settings.xml", word_part("settings", settings_body));
    package.add("word/fontTable.xml", word_part("fonts", font_table_body));
    package.add("docProps/core.xml", with_declaration(core_xml));
    package.add("docProps/app.xml", with_declaration(app_xml));
    return std::move(package).finish();
}

Result<std::string> export_to_docx(database::Connection& conn, std::string_view book_id) {
    // A failed load returns its error here, before anything is built.
    auto manuscript = TRY(compile_manuscript_for_export(conn, book_id));
    return build_docx(manuscript.book, manuscript.chapters);
}

} // namespace velmora::files::exporter
