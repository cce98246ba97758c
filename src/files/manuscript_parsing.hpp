// Turns a DOCX or EPUB manuscript into an ordered list of chapters. The parsers only read the file
// (read-only, closed before they return) and keep no state; they block, so they run on a task.
//
// A DOCX chapter's content is plain text, each paragraph followed by "\n\n", a line break as "\n" and a
// tab as "\t"; paragraphs are read in document order wherever they stand (in tables cell by cell and row
// by row, in content controls), with the text of their hyperlinks, content controls and tracked
// insertions. A heading is a paragraph outside tables whose style id contains "heading" or whose text
// starts with "chapter" (any case). The main part is the one the package relationships name.
// An EPUB chapter is the whole XHTML file named by a top-level entry of its table of contents, invalid
// UTF-8 repaired: the NCX, else the EPUB 3 navigation document, else the spine's documents in order
// (titled by their <title>), the first of these that reads any file. An entry that points at an anchor
// ("ch1.xhtml#start") reads the anchor's file, once per file.
// A manuscript in which no chapter is found is an error that says why, and so is one of more than
// 10,000 chapters; the parsers stop reading as soon as they find more.
// Every archive is read within the limits of zip_reader.hpp, and its XML within those of xml_tree.hpp.
#pragma once

#include "common/result.hpp"

#include <string>
#include <vector>

namespace velmora::files {

struct Chapter {
    std::string title;
    std::string content;
    bool operator==(const Chapter&) const = default;
};

enum class ManuscriptFormat { Docx, Epub };

struct ParsedManuscript {
    ManuscriptFormat format;
    std::vector<Chapter> chapters;
};

// Chooses the parser by the lower-cased extension of the path's last component ("docx" or "epub");
// anything else fails with "Unsupported file format".
Result<ParsedManuscript> parse_manuscript_file(const std::string& path);

// The chapters one import may create: more is no manuscript but a file made to flood the book.
inline constexpr std::size_t max_import_chapters = 10000;
// Fails with a text that says so once `count` passes the limit.
Result<void> check_chapter_count(std::size_t count);

// Whether a paragraph or line of text names a chapter: trimmed and lower-cased, it starts with "chapter".
bool starts_like_chapter(std::string_view trimmed_text);

} // namespace velmora::files

namespace velmora::files::importer {

// Failures: the operating system's text when the file cannot be opened or read, "Docx read error: {}"
// when it is no readable package, "No chapter found: {}" when it holds no text outside headings.
Result<std::vector<Chapter>> parse_docx(const std::string& path);

// Failures: "I/O Error: {}", "Archive Error: {}", "XML Error: {}" or "Invalid EPub", the last also when
// no file of the book can be read through any of its tables. An entry whose file cannot be read is
// passed over.
Result<std::vector<Chapter>> parse_epub(const std::string& path);

} // namespace velmora::files::importer
