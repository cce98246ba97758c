// Small archives made by the tests: DOCX and EPUB packages written entry by entry, so each case shows
// exactly the structure it is about.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

enum class Packing { Stored, Deflated };

struct ZipEntry {
    std::string name;
    std::string data;
    Packing packing = Packing::Deflated;
};

// Writes the entries in order; fails the test on any libzip error.
void write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries);

// Every entry of a ZIP file, in its order.
std::vector<ZipEntry> read_zip(const std::filesystem::path& path);

// A DOCX package whose document body is `body` (WordprocessingML with the "w" prefix bound).
std::vector<ZipEntry> docx_entries(const std::string& body);

// The body paragraphs of a DOCX: a paragraph with an optional style id and its runs' texts.
std::string docx_paragraph(const std::string& text, const std::string& style = "");

struct NavPoint {
    std::string label;
    std::string src;
    std::string play_order; // empty: none
    std::string nested;     // raw navPoint elements inside this one
};

// An EPUB 2 package under OEBPS/ with the given files and an NCX of the given top-level points.
std::vector<ZipEntry> epub_entries(const std::vector<std::pair<std::string, std::string>>& files,
                                   const std::vector<NavPoint>& points);

// An EPUB 3 package under OEBPS/ with the given files in its spine and a navigation document (nav.xhtml)
// whose table of contents lists `toc_items` (raw <li> elements), and no NCX.
std::vector<ZipEntry> epub3_entries(const std::vector<std::pair<std::string, std::string>>& files,
                                    const std::string& toc_items);

// A chapter file as a real EPUB holds it.
std::string xhtml(const std::string& title, const std::string& body);

} // namespace velmora::testing
