// The book as the document exports see it (the book and its chapters in order), and the text forms of
// chapter HTML: Markdown for a single node, plain text with its line breaks for the PDF and DOCX
// exports. The converters replace fixed tag texts and strip the remaining tags; they never parse the
// HTML, so their output is the same for any input, well-formed or not.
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
    // Every "chapter" node of the book, whatever its parent, by ascending order index.
    std::vector<database::Node> chapters;
};

// Fails with "Query returned no rows" when no book has that id. Text that is not UTF-8 reads with U+FFFD
// in place of each bad byte, so an export never fails on it.
Result<CompiledManuscript> compile_manuscript(database::Connection& conn, std::string_view book_id);

// Headings, emphasis, lists, line breaks and paragraphs become Markdown; every other tag goes without a
// trace; three or more line breaks in a row become two; the result is trimmed. Entities stay as written.
std::string html_to_markdown(std::string_view html);

// Paragraphs and line breaks become line breaks, every other tag goes, and six entities are decoded
// once each (&nbsp; &lt; &gt; &quot; &#39; and last &amp;). Nothing is trimmed.
std::string html_to_plaintext_preserve_formatting(std::string_view html);

// "# {title}\n\n" followed by the Markdown of the node's content. Fails with "Query returned no rows"
// when no node has that id. Text that is not UTF-8 reads with U+FFFD in place of each bad byte.
Result<std::string> export_node_to_markdown(database::Connection& conn, std::string_view node_id);

} // namespace velmora::files::exporter

namespace velmora::files {

// export_chapter_markdown.
void register_manuscript_text_commands(app::CommandRegistry& registry);

} // namespace velmora::files
