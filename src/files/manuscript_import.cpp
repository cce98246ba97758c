/*
 * Turns a manuscript, read from a file or passed as text, into chapter nodes at the end of a book
 * and then builds their index rows. Both commands reduce their input to a list of titles with
 * sanitized HTML before the database is touched, then share one path: check the count, store the
 * chapters in one transaction, index them one by one, and return how many were made. Storing comes
 * first because indexing reads the stored nodes by id. The chapters are therefore already
 * committed when indexing starts, and an indexing error leaves them in the book.
 */
#include "files/manuscript_import.hpp"

#include "app/result_json.hpp"
#include "common/text.hpp"
#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "database/index_marks.hpp"
#include "database/nodes.hpp"
#include "database/savepoint.hpp"
#include "manuscript/html_sanitizer.hpp"
#include "manuscript/node_index.hpp"
#include "rag/vector_store.hpp"

#include <limits>

namespace velmora::files::importer {

namespace {

// A line such as "[[CHAPTER: Dawn ]]" starts a chapter titled "Dawn". The match is case-sensitive,
// and the marker must fill the whole trimmed line.
constexpr std::string_view marker_open = "[[CHAPTER:";
constexpr std::string_view marker_close = "]]";

} // namespace

// Paragraphs are separated by "\n\n", and a single newline inside one becomes <br>. For "a\n\n\nb"
// the second piece is "\nb", which trimming reduces to "b", so extra blank lines add neither empty
// paragraphs nor breaks.
std::string plain_text_to_html(std::string_view text) {
    std::string html;
    std::size_t start = 0;
    // start may equal the size when the text ends in "\n\n"; that last pass sees an empty piece
    // and leaves the loop.
    while (start <= text.size()) {
        auto end = text.find("\n\n", start);
        auto paragraph =
            unicode::trim_white_space(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (!paragraph.empty()) {
            html += "<p>";
            for (char c : paragraph) {
                // Each source character is escaped once as it is copied, so the "&" of an added
                // entity is not escaped again.
                switch (c) {
                case '&':
                    html += "&amp;";
                    break;
                case '<':
                    html += "&lt;";
                    break;
                case '>':
                    html += "&gt;";
                    break;
                case '\n':
                    html += "<br>";
                    break;
                default:
                    html.push_back(c);
                }
            }
            html += "</p>";
        }
        if (end == std::string_view::npos)
            break;
        start = end + 2;
    }
    return html;
}

// A heading closes the chapter before it and names the next. Text ahead of the first heading is
// kept under the title "Chapter 1".
std::vector<Chapter> split_text_into_chapters(std::string_view text) {
    std::vector<Chapter> chapters;
    std::string title = "Chapter 1";
    std::string buffer;
    // A chapter with a blank body is dropped along with its title: two headings in a row followed
    // by text give one chapter, named by the second. The old title is moved out before the new one
    // is assigned.
    auto close_chapter = [&](std::string next_title) {
        if (!unicode::trim_white_space(buffer).empty())
            chapters.push_back(Chapter{std::move(title), plain_text_to_html(buffer)});
        buffer.clear();
        title = std::move(next_title);
    };
    std::size_t start = 0;
    while (true) {
        auto end = text.find('\n', start);
        auto line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
        auto trimmed = unicode::trim_white_space(line);
        if (trimmed.empty()) {
            // Whitespace-only lines shrink to a bare newline. After the newline ending the
            // previous line this makes the "\n\n" that plain_text_to_html splits on, so "one\n
            // \ntwo" yields two paragraphs.
            buffer.push_back('\n');
        } else if (trimmed.starts_with(marker_open) && trimmed.ends_with(marker_close) &&
                   trimmed.size() >= marker_open.size() + marker_close.size()) {
            auto inner = trimmed.substr(marker_open.size(), trimmed.size() - marker_open.size() - marker_close.size());
            close_chapter(std::string(unicode::trim_white_space(inner)));
        } else if (starts_like_chapter(trimmed)) {
            close_chapter(std::string(trimmed));
        } else {
            buffer += line;
            buffer.push_back('\n');
        }
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    // No heading follows the last chapter, so it is closed here; the empty title is never used.
    close_chapter({});
    return chapters;
}

} // namespace velmora::files::importer

namespace velmora::files {

namespace {

namespace ops = database::operations;

constexpr manuscript::IndexErrorWording import_wording{"Embedding error: ", "Vector store error: "};

// The inner HTML of the document's <body>, found by its tags; the whole text when it has none.
std::string_view body_of(std::string_view xhtml) {
    // Tags are ASCII: lower-casing only A-Z keeps every byte offset.
    std::string lowered(xhtml);
    for (auto& c : lowered) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    auto open = lowered.find("<body");
    if (open == std::string::npos)
        return xhtml;
    auto open_end = lowered.find('>', open);
    if (open_end == std::string::npos)
        return xhtml;
    // The last closing tag counts. If there is none after the opening tag, everything behind the
    // opening tag is the body.
    auto close = lowered.rfind("</body");
    if (close == std::string::npos || close < open_end)
        close = xhtml.size();
    return xhtml.substr(open_end + 1, close - open_end - 1);
}

} // namespace

namespace importer {

namespace {

// Where the chapters of an import start: after the book's last top-level node, so they follow what the
// book holds and two imports in a row each keep their chapters together.
Result<std::int64_t> first_free_order_index(database::Connection& conn, std::string_view book_id) {
    // MAX over no rows is NULL, so a book without top-level nodes starts at 0. The sum is 64-bit
    // because the highest stored index plus one may not fit in 32 bits.
    auto highest = TRY(conn.query_one<std::optional<std::int32_t>>(
        "SELECT MAX(order_index) FROM nodes WHERE book_id = ?1 AND parent_id IS NULL",
        [](const database::Row& row) { return row.optional_i32(0); }, book_id));
    return highest ? std::int64_t{*highest} + 1 : 0;
}

} // namespace

// Under one hold of the database lock.
Result<std::vector<std::string>> create_chapter_nodes(app::Services& services, std::string_view book_id,
                                                      const std::vector<Chapter>& chapters) {
    std::vector<std::string> ids;
    if (chapters.empty())
        return ids;
    auto db = TRY(services.db.lock());
    auto transaction = TRY(database::Savepoint::begin(db.conn()));
    auto first = TRY(first_free_order_index(db.conn(), book_id));
    // Checks the last index to be assigned, before anything is inserted: with first = 5 and 3
    // chapters that is 7. This guarantees that the narrowing cast in the loop fits.
    if (first + static_cast<std::int64_t>(chapters.size()) - 1 > std::numeric_limits<std::int32_t>::max())
        return fail(ErrorCode::Validation, "Order index out of range");
    for (std::size_t index = 0; index < chapters.size(); ++index) {
        database::Node node;
        node.id = new_uuid_v4();
        node.book_id = book_id;
        node.type = database::node_type_text(database::NodeType::Chapter);
        node.title = chapters[index].title;
        node.content = chapters[index].content;
        node.order_index = static_cast<std::int32_t>(first + static_cast<std::int64_t>(index));
        node.word_count = ops::count_words(chapters[index].content);
        node.status = "draft";
        TRY(ops::insert_node(db.conn(), node));
        // The pending mark is written in the same transaction as its node, so no chapter is
        // committed without one.
        TRY(ops::mark_index_pending(db.conn(), node.id));
        ids.push_back(std::move(node.id));
    }
    TRY(transaction.commit());
    return ids;
}

// Each new chapter's rows are built from what is stored, under its write gate and with the book shared,
// like every other writer of node rows.
Result<void> index_chapter_nodes(app::Services& services, manuscript::NodeWriteGate& gate, std::string_view book_id,
                                 const std::vector<std::string>& node_ids) {
    for (const auto& node_id : node_ids) {
        // Both holds last for one chapter only and are taken in the same order each time, the
        // node's gate before the book's share.
        auto hold = gate.enter(node_id);
        auto book = services.vector_store.book_gate().share(book_id);
        TRY(manuscript::rebuild_node_rows(services, node_id, manuscript::BlankContent::Skipped, import_wording));
    }
    // The database lock is taken only after the loop, so it is not held here while rows are
    // rebuilt.
    auto db = TRY(services.db.lock());
    return ops::write_settled_index_marks(db.conn());
}

// Docx chapters arrive as plain text and need escaping and paragraphs first; other formats carry
// markup, of which only the body is kept. Both end in the sanitizer.
std::vector<Chapter> to_stored_chapters(ParsedManuscript parsed) {
    for (auto& chapter : parsed.chapters) {
        if (parsed.format == ManuscriptFormat::Docx)
            chapter.content = manuscript::sanitize_html(importer::plain_text_to_html(chapter.content));
        else
            chapter.content = manuscript::sanitize_html(body_of(chapter.content));
    }
    return std::move(parsed.chapters);
}

} // namespace importer

namespace {

Result<std::string> import_chapters(app::Services& services, manuscript::NodeWriteGate& gate, std::string_view book_id,
                                    std::vector<Chapter> chapters) {
    // The parsers fail with their own reason; only a text can come this far without a chapter.
    if (chapters.empty())
        return fail(ErrorCode::Validation,
                    "No chapter found: the text holds nothing but blank lines and chapter titles");
    // Runs before any node is written, so a refused count leaves the book unchanged.
    TRY(check_chapter_count(chapters.size()));
    auto ids = TRY(importer::create_chapter_nodes(services, book_id, chapters));
    // Indexing needs only the ids, so the chapter texts are released before that longer step.
    chapters.clear();
    TRY(importer::index_chapter_nodes(services, gate, book_id, ids));
    return app::json_number(ids.size());
}

} // namespace

// Each handler holds its own shared_ptr copy, which keeps the one gate alive as long as the
// commands and makes both imports use it.
void register_manuscript_import_commands(app::CommandRegistry& registry,
                                         std::shared_ptr<manuscript::NodeWriteGate> gate) {
    registry.add("import_manuscript", [gate](app::CommandContext& ctx) -> Result<std::string> {
        auto book_id = TRY(ctx.args.text("bookId"));
        auto path = TRY(ctx.args.text("filePath"));
        auto chapters = importer::to_stored_chapters(TRY(parse_manuscript_file(path)));
        return import_chapters(ctx.services, *gate, book_id, std::move(chapters));
    });
    registry.add("import_manuscript_from_text", [gate](app::CommandContext& ctx) -> Result<std::string> {
        auto book_id = TRY(ctx.args.text("bookId"));
        auto text = TRY(ctx.args.text("text"));
        auto chapters = importer::split_text_into_chapters(text);
        for (auto& chapter : chapters)
            chapter.content = manuscript::sanitize_html(chapter.content);
        return import_chapters(ctx.services, *gate, book_id, std::move(chapters));
    });
}

} // namespace velmora::files
