// The book as the document exports see it (the book and its chapters in order), and the text forms of
// chapter HTML: Markdown for a single node, plain text with its line breaks for the PDF and DOCX
// exports. The converters replace fixed tag texts and strip the remaining tags; they never parse the
// HTML, so their output is the same for any input, well-formed or not. The PDF and DOCX bodies read the
// same lines with their emphasis (chapter_lines).
#pragma once

#include "app/command.hpp"
#include "common/result.hpp"
#include "database/connection.hpp"
#include "database/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::files::exporter {

struct CompiledManuscript {
    database::Book book;
    // Every "chapter" node of the book, whatever its parent, in outline order: a depth-first walk of the
    // tree, siblings by ascending order index and equal indexes in order of creation.
    std::vector<database::Node> chapters;
};

// Fails with "Query returned no rows" when no book has that id. Text that is not UTF-8 reads with U+FFFD
// in place of each bad byte, so an export never fails on it.
Result<CompiledManuscript> compile_manuscript(database::Connection& conn, std::string_view book_id);

// The compiled manuscript of a document export, which has nothing to show without a chapter: a book
// without one fails with "Nothing to export: the book has no chapters", before any file is written.
Result<CompiledManuscript> compile_manuscript_for_export(database::Connection& conn, std::string_view book_id);

// Headings, emphasis, lists, line breaks and paragraphs become Markdown; every other tag goes without a
// trace; character references become their characters (a "<" or "&" that would read as markup gets a
// backslash); three or more line breaks in a row become two; the result is trimmed.
std::string html_to_markdown(std::string_view html);

// Paragraphs and line breaks become line breaks, every other tag goes, and six entities are decoded
// once each (&nbsp; &lt; &gt; &quot; &#39; and last &amp;). Nothing is trimmed.
std::string html_to_plaintext_preserve_formatting(std::string_view html);
// Those six entities decoded once each, in that order, in text that holds no tags.
std::string decode_plaintext_entities(std::string_view text);

// "# {title}\n\n" followed by the Markdown of the node's content. Fails with "Query returned no rows"
// when no node has that id. Text that is not UTF-8 reads with U+FFFD in place of each bad byte.
Result<std::string> export_node_to_markdown(database::Connection& conn, std::string_view node_id);

} // namespace velmora::files::exporter

namespace velmora::files {

// export_chapter_markdown.
void register_manuscript_text_commands(app::CommandRegistry& registry);

} // namespace velmora::files
