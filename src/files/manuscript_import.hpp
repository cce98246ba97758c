// Adds the chapters of a manuscript to a book: from a DOCX or EPUB file, or from plain text in which
// "[[CHAPTER:title]]" marker lines and lines starting with "chapter" begin chapters (the interface
// sends a PDF's text in this form).
//
// Invariants:
//  1. Every chapter's content is stored as sanitised HTML: DOCX text becomes paragraphs first (so "<"
//     and "&" stay text), an EPUB chapter contributes its body.
//  2. All chapters of one import are created in one transaction: a failure creates none.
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

} // namespace velmora::files::importer

namespace velmora::files {

// import_manuscript and import_manuscript_from_text; `gate` is the write gate of the node commands,
// so an import's index rows and a save of the same chapter never interleave.
void register_manuscript_import_commands(app::CommandRegistry& registry,
                                         std::shared_ptr<manuscript::NodeWriteGate> gate);

} // namespace velmora::files
