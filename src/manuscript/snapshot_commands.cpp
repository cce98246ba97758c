// Snapshots of a whole book, and their restore into the database and the index.
#include "manuscript/command_support.hpp"
#include "manuscript/commands.hpp"
#include "manuscript/node_index.hpp"

#include "database/snapshots.hpp"
#include "rag/vector_store.hpp"

namespace velmora::manuscript {

namespace ops = database::operations;
using app::CommandContext;

namespace {

Result<std::string> create_project_snapshot(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto description = TRY(ctx.args.optional_text("description"));
    auto id = TRY(with_db(ctx, [&](auto& conn) { return ops::create_project_snapshot(conn, book_id, description); }));
    return app::json_text(id);
}

// The database is restored under one hold of the lock, so no command sees a half-restored book; the
// restore marks every restored node pending. Then, with the book held alone in the book gate, the rows
// of nodes that no longer exist are deleted and every restored node's rows are rebuilt from its restored
// text. A failure or crash after the database restore leaves the marks, and the next start finishes it.
Result<std::string> restore_project_snapshot(CommandContext& ctx) {
    auto snapshot_id = TRY(ctx.args.text("snapshotId"));
    auto& services = ctx.services;
    auto origin = TRY(with_db(ctx, [&](auto& conn) { return ops::get_project_snapshot_origin(conn, snapshot_id); }));
    const std::string& book_id = origin.book_id;
    auto book = services.vector_store.book_gate().own(book_id);
    TRY(with_db(ctx, [&](auto& conn) { return ops::restore_project_snapshot(conn, snapshot_id); }));
    TRY(repair_book_rows(services, book_id));
    return app::json_null();
}

} // namespace

void register_snapshot_commands(app::CommandRegistry& registry) {
    registry.add("create_project_snapshot", create_project_snapshot);
    registry.add("get_project_snapshots", read_by_key("bookId", ops::get_project_snapshots));
    registry.add("delete_project_snapshot", write_by_key("id", ops::delete_project_snapshot));
    registry.add("restore_project_snapshot", restore_project_snapshot);
}

} // namespace velmora::manuscript
