// Adds the chapters of a manuscript to a book: from a DOCX or EPUB file, or from plain text in which
// "[[CHAPTER:title]]" marker lines and lines starting with "chapter" begin chapters (the interface
// sends a PDF's text in this form).
//
// Invariants:
//  1. Every chapter's content is stored as sanitised HTML: DOCX text becomes paragraphs first (so "<"
//     and "&" stay text), an EPUB chapter contributes its body.
//  2. All chapters of one import are created in one transaction: a failure creates none. They follow
//     the book's last top-level node in their order, with their word counts counted as a save counts
//     them. An import that finds no chapter is an error and creates nothing.
//  3. Each created chapter is marked for indexing in that transaction; its rows are built after the
//     commit, and the mark is cleared once they are, so a crash or failure in between leaves the mark
//     for the next start to finish.
#pragma once

#include "app/command.hpp"
#include "files/manuscript_parsing.hpp"
#include "manuscript/node_write_gate.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::files::importer {

// Chapters whose contents are HTML paragraphs; text before the first marker or chapter line is titled
// "Chapter 1"; a title followed by no text is dropped.
std::vector<Chapter> split_text_into_chapters(std::string_view text);

// Paragraphs at every "\n\n", each trimmed, empty ones dropped, "&", "<" and ">" escaped and single
// line feeds written as "<br>": "<p>…</p><p>…</p>".
std::string plain_text_to_html(std::string_view text);

// The two steps of an import after parsing, apart so their costs can be measured apart.
// The stored form of each parsed chapter: sanitised HTML.
std::vector<Chapter> to_stored_chapters(ParsedManuscript parsed);
// Creates the chapters after the book's last top-level node in one transaction, each marked for
// indexing; their ids.
Result<std::vector<std::string>> create_chapter_nodes(app::Services& services, std::string_view book_id,
                                                      const std::vector<Chapter>& chapters);
// Builds the rows of the created chapters and clears their marks.
Result<void> index_chapter_nodes(app::Services& services, manuscript::NodeWriteGate& gate, std::string_view book_id,
                                 const std::vector<std::string>& node_ids);

} // namespace velmora::files::importer

namespace velmora::files {

// import_manuscript and import_manuscript_from_text; `gate` is the write gate of the node commands,
// so an import's index rows and a save of the same chapter never interleave.
void register_manuscript_import_commands(app::CommandRegistry& registry,
                                         std::shared_ptr<manuscript::NodeWriteGate> gate);

} // namespace velmora::files
