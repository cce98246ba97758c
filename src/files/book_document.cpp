#include "files/book_document.hpp"

#include "app/result_json.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/utc_time.hpp"
#include "common/uuid.hpp"
#include "database/books.hpp"
#include "database/index_marks.hpp"
#include "database/nodes.hpp"
#include "database/records.hpp"
#include "database/savepoint.hpp"
#include "manuscript/html_sanitizer.hpp"
#include "manuscript/node_index.hpp"
#include "rag/vector_store.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <unordered_map>

namespace velmora::files::exporter {

namespace {

struct BookExport {
    std::string version;
    std::string exported_at;
    database::Book book;
    std::vector<database::Node> nodes;
};

constexpr std::array<std::string_view, 4> document_keys{"version", "exported_at", "book", "nodes"};

Result<BookExport> read_document(std::string_view text) {
    json::Reader reader(text);
    BookExport document;
    TRY(database::read_members(reader, "struct BookExport", document_keys, [&](std::size_t index) -> Result<void> {
        switch (index) {
        case 0:
            document.version = TRY(json::read_text(reader));
            break;
        case 1:
            document.exported_at = TRY(json::read_text(reader));
            break;
        case 2:
            document.book = TRY(database::read_record<database::Book>(reader));
            break;
        default:
            document.nodes = TRY(database::read_record_list<database::Node>(reader));
            break;
        }
        return {};
    }));
    TRY(reader.finish());
    return document;
}

// Cuts every loop of parent links. Nodes are visited in document order; walking up from each, a link
// that leads back to a node of the walk's own path closes a loop, and is removed.
void cut_parent_loops(std::vector<database::Node>& nodes) {
    std::unordered_map<std::string_view, std::size_t> index_of;
    for (std::size_t i = 0; i < nodes.size(); ++i)
        index_of[nodes[i].id] = i; // ids are unique: a repeated one is refused before
    enum class Mark { Unseen, OnPath, Done };
    std::vector<Mark> marks(nodes.size(), Mark::Unseen);
    std::vector<std::size_t> path;
    for (std::size_t start = 0; start < nodes.size(); ++start) {
        std::size_t current = start;
        while (marks[current] == Mark::Unseen) {
            marks[current] = Mark::OnPath;
            path.push_back(current);
            const auto& parent = nodes[current].parent_id;
            auto found = parent ? index_of.find(*parent) : index_of.end();
            if (found == index_of.end())
                break;
            if (marks[found->second] == Mark::OnPath) {
                nodes[current].parent_id.reset();
                break;
            }
            current = found->second;
        }
        for (auto on_path : path)
            marks[on_path] = Mark::Done;
        path.clear();
    }
}

} // namespace

Result<std::string> export_book_to_json(database::Connection& conn, std::string_view book_id,
                                        std::chrono::system_clock::time_point now) {
    database::ReplacingInvalidText lenient;
    auto book = TRY(database::operations::get_book(conn, book_id));
    auto nodes = TRY(database::operations::get_nodes(conn, book_id));
    std::string out = "{\n  \"version\": \"1.0\",\n  \"exported_at\": ";
    json::write_string(out, utc_text(now, UtcStyle::Rfc3339Grouped));
    out += ",\n  \"book\": ";
    database::write_json_pretty(out, book, 1);
    out += ",\n  \"nodes\": ";
    database::write_json_pretty(out, nodes, 1);
    out += "\n}";
    return out;
}

Result<std::string> import_book_from_json(database::Connection& conn, std::string_view text) {
    auto document = TRY(read_document(text));

    std::string book_id = new_uuid_v4();
    std::unordered_map<std::string, std::string> new_ids;
    for (const auto& node : document.nodes) {
        // Every kind the program writes, folders of the sample project included; nothing else is stored.
        TRY(database::operations::check_node_type(node.type, database::all_node_types));
        if (!new_ids.emplace(node.id, new_uuid_v4()).second)
            return fail(ErrorCode::Validation,
                        fmt::format("Invalid book document: the node id \"{}\" appears more than once", node.id));
    }
    for (auto& node : document.nodes) {
        node.id = new_ids[node.id];
        node.book_id = book_id;
        if (node.parent_id) {
            auto parent = new_ids.find(*node.parent_id);
            node.parent_id = parent == new_ids.end() ? std::nullopt : std::optional(parent->second);
        }
        if (node.content)
            node.content = manuscript::sanitize_html(*node.content);
    }
    cut_parent_loops(document.nodes);

    auto transaction = TRY(database::Savepoint::begin(conn));
    document.book.id = book_id;
    TRY(database::operations::insert_book(conn, document.book));
    for (const auto& node : document.nodes) {
        TRY(database::operations::insert_node(conn, node));
        TRY(database::operations::mark_index_pending(conn, node.id));
    }
    TRY(transaction.commit());
    return book_id;
}

} // namespace velmora::files::exporter

namespace velmora::files {

namespace {

constexpr std::string_view log_target = log::target<"files::book_document">;

// Builds the index rows of an imported book's nodes with the book held alone, as a snapshot restore
// does. It runs on the task pool, so a long book does not hold the window; what a failure or an exit
// leaves undone, the marks stored with the nodes hand to the next start.
void index_imported_book(app::CommandContext& ctx, std::string book_id) {
    auto build = [&services = ctx.services, book_id = std::move(book_id)] {
        auto book = services.vector_store.book_gate().own(book_id);
        auto repaired = manuscript::repair_book_rows(services, book_id);
        if (!repaired)
            log::error(log_target, "Index rows of imported book {} not built: {}", book_id, repaired.error().message);
    };
    app::run_after_answer(ctx, std::move(build));
}

} // namespace

void register_book_document_commands(app::CommandRegistry& registry) {
    registry.add("export_book_json", [](app::CommandContext& ctx) -> Result<std::string> {
        auto book_id = TRY(ctx.args.text("bookId"));
        auto document = TRY([&]() -> Result<std::string> {
            auto db = TRY(ctx.services.db.lock());
            return exporter::export_book_to_json(db.conn(), book_id, std::chrono::system_clock::now());
        }());
        return app::json_text(document);
    });
    registry.add("import_book_json", [](app::CommandContext& ctx) -> Result<std::string> {
        auto document = TRY(ctx.args.text("jsonData"));
        auto book_id = TRY([&]() -> Result<std::string> {
            auto db = TRY(ctx.services.db.lock());
            return exporter::import_book_from_json(db.conn(), document);
        }());
        index_imported_book(ctx, book_id);
        return app::json_text(book_id);
    });
}

} // namespace velmora::files
