#include "files/manuscript_import.hpp"

#include "app/result_json.hpp"
#include "common/text.hpp"
#include "common/unicode.hpp"
#include "database/index_marks.hpp"
#include "database/nodes.hpp"
#include "database/savepoint.hpp"
#include "manuscript/html_sanitizer.hpp"
#include "manuscript/node_index.hpp"
#include "rag/vector_store.hpp"

#include <limits>

namespace velmora::files::importer {

namespace {

constexpr std::string_view marker_open = "[[CHAPTER:";
constexpr std::string_view marker_close = "]]";

} // namespace

std::string plain_text_to_html(std::string_view text) {
    std::string html;
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find("\n\n", start);
        auto paragraph =
            unicode::trim_white_space(text.substr(start, end == std::string_view::npos ? text.npos : end - start));
        if (!paragraph.empty()) {
            html += "<p>";
            for (char c : paragraph) {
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

std::vector<Chapter> split_text_into_chapters(std::string_view text) {
    std::vector<Chapter> chapters;
    std::string title = "Chapter 1";
    std::string buffer;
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
    auto close = lowered.rfind("</body");
    if (close == std::string::npos || close < open_end)
        close = xhtml.size();
    return xhtml.substr(open_end + 1, close - open_end - 1);
}

} // namespace

namespace importer {

// Under one hold of the database lock.
Result<std::vector<std::string>> create_chapter_nodes(app::Services& services, std::string_view book_id,
                                                      const std::vector<Chapter>& chapters) {
    std::vector<std::string> ids;
    if (chapters.empty())
        return ids;
    if (chapters.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return fail(ErrorCode::Validation, "Order index out of range");
    auto db = TRY(services.db.lock());
    auto transaction = TRY(database::Savepoint::begin(db.conn()));
    for (std::size_t index = 0; index < chapters.size(); ++index) {
        auto id = TRY(ops::create_node(db.conn(), book_id, std::nullopt,
                                       database::node_type_text(database::NodeType::Chapter), chapters[index].title,
                                       static_cast<std::int32_t>(index), std::nullopt, std::nullopt,
                                       chapters[index].content));
        TRY(ops::mark_index_pending(db.conn(), id));
        ids.push_back(std::move(id));
    }
    TRY(transaction.commit());
    return ids;
}

// Each new chapter's rows are built from what is stored, under its write gate and with the book shared,
// like every other writer of node rows.
Result<void> index_chapter_nodes(app::Services& services, manuscript::NodeWriteGate& gate, std::string_view book_id,
                                 const std::vector<std::string>& node_ids) {
    for (const auto& node_id : node_ids) {
        auto hold = gate.enter(node_id);
        auto book = services.vector_store.book_gate().share(book_id);
        TRY(manuscript::rebuild_node_rows(services, node_id, manuscript::BlankContent::Skipped, import_wording));
    }
    auto db = TRY(services.db.lock());
    return ops::write_settled_index_marks(db.conn());
}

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
    auto ids = TRY(importer::create_chapter_nodes(services, book_id, chapters));
    chapters.clear();
    TRY(importer::index_chapter_nodes(services, gate, book_id, ids));
    return app::json_number(ids.size());
}

} // namespace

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
