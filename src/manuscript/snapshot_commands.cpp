// Snapshots of a whole book, and their restore into the database and the index.
#include "manuscript/command_support.hpp"
#include "manuscript/commands.hpp"
#include "manuscript/snapshot_time.hpp"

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
// index is then switched to the snapshot's moment by the rows' write times, deleting nothing, so a
// later restore of a newer snapshot can switch rows back.
Result<std::string> restore_project_snapshot(CommandContext& ctx) {
    auto snapshot_id = TRY(ctx.args.text("snapshotId"));
    struct Target {
        std::string book_id;
        std::int64_t time_ms;
    };
    auto target = TRY(with_db(ctx, [&](database::Connection& conn) -> Result<Target> {
        auto origin = TRY(ops::get_project_snapshot_origin(conn, snapshot_id));
        auto time_ms = TRY(database_time_to_ms(origin.created_at));
        TRY(ops::restore_project_snapshot(conn, snapshot_id));
        return Target{std::move(origin.book_id), time_ms};
    }));
    TRY(ctx.services.vector_store.sync_vectors(target.book_id, target.time_ms));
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
