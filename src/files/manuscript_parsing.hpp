// Turns a DOCX or EPUB manuscript into an ordered list of chapters. The parsers only read the file
// (read-only, closed before they return) and keep no state; they block, so they run on a task.
//
// A DOCX chapter's content is plain text, each paragraph followed by "\n\n"; a heading is a paragraph
// whose style id contains "heading" or whose text starts with "chapter" (any case). An EPUB chapter is
// the whole XHTML file named by a top-level entry of its NCX table of contents, invalid UTF-8 repaired;
// an entry that points at an anchor ("ch1.xhtml#start") reads the anchor's file, once per file.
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

// Whether a paragraph or line of text names a chapter: trimmed and lower-cased, it starts with "chapter".
bool starts_like_chapter(std::string_view trimmed_text);

} // namespace velmora::files

namespace velmora::files::importer {

// Failures: the operating system's text when the file cannot be opened or read, else
// "Docx read error: {}".
Result<std::vector<Chapter>> parse_docx(const std::string& path);

// Failures: "I/O Error: {}", "Archive Error: {}", "XML Error: {}" or "Invalid EPub". A book without a
// usable table of contents gives an empty list, and an entry whose file cannot be read is passed over.
Result<std::vector<Chapter>> parse_epub(const std::string& path);

} // namespace velmora::files::importer
