// The node tree: creating, reading, searching, moving, editing and deleting nodes, and saving a
// node's content with its index rows.
#include "manuscript/command_support.hpp"
#include "manuscript/commands.hpp"
#include "manuscript/html_sanitizer.hpp"
#include "manuscript/node_index.hpp"

#include "common/log.hpp"
#include "database/index_marks.hpp"
#include "database/nodes.hpp"
#include "database/profiles.hpp"
#include "rag/vector_store.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace velmora::manuscript {

namespace ops = database::operations;
using app::CommandContext;

namespace {

using database::NodeType;

constexpr std::string_view log_target = log::target<"manuscript::node_commands">;

// Every kind but the sample project's folders, in the order the refusal lists them.
constexpr std::array creatable_node_types = {NodeType::Chapter, NodeType::Scene,     NodeType::Section,
                                             NodeType::Note,    NodeType::Character, NodeType::Setting};

Result<void> check_node_type(std::string_view text) {
    return ops::check_node_type(text, creatable_node_types);
}

Result<std::string> create_node(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto parent_id = TRY(ctx.args.optional_text("parentId"));
    auto type = TRY(ctx.args.text("type"));
    auto title = TRY(ctx.args.text("title"));
    auto order_index = TRY(ctx.args.i32("orderIndex"));
    auto summary = TRY(ctx.args.optional_text("summary"));
    auto chapter_notes = TRY(ctx.args.optional_text("chapterNotes"));
    auto content = TRY(ctx.args.optional_text("content"));

    auto trimmed = TRY(checked_node_title(title));
    TRY(check_node_type(type));
    if (content)
        content = sanitize_html(*content);
    auto id = TRY(with_db(ctx, [&](auto& conn) {
        return ops::create_node(conn, book_id, parent_id, type, trimmed, order_index, summary, chapter_notes, content);
    }));
    return app::json_text(id);
}

Result<std::string> get_nodes_by_type(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto type = TRY(ctx.args.text("nodeType"));
    auto nodes = TRY(with_db(ctx, [&](auto& conn) { return ops::get_nodes_by_type(conn, book_id, type); }));
    return app::json_record(nodes);
}

Result<std::string> search_nodes(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto query = TRY(ctx.args.text("query"));
    auto nodes = TRY(with_db(ctx, [&](auto& conn) { return ops::search_nodes(conn, book_id, query); }));
    return app::json_record(nodes);
}

Result<std::string> reorder_nodes(CommandContext& ctx) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto parent_id = TRY(ctx.args.optional_text("newParentId"));
    auto order_index = TRY(ctx.args.i32("newOrderIndex"));
    TRY(with_db(ctx, [&](auto& conn) { return ops::update_node_order(conn, node_id, parent_id, order_index); }));
    return app::json_null();
}

// A character's note rows carry its name, so renaming one rebuilds its rows: on the task pool, since the
// rename answers at once, under the node's write gate with the book shared, as a save does. The mark
// stored with the title hands a failure, or an exit before the rebuild, to the next start.
Result<std::string> update_node_title(CommandContext& ctx, const std::shared_ptr<NodeWriteGate>& gate) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto given = TRY(ctx.args.text("title"));
    auto title = TRY(checked_node_title(given));
    auto book_id = TRY(with_db(ctx, [&](auto& conn) { return ops::rename_node(conn, node_id, title); }));
    if (!book_id)
        return app::json_null();
    auto rebuild = [&services = ctx.services, gate, node_id, book_id = std::move(*book_id)] {
        auto hold = gate->enter(node_id);
        auto book = services.vector_store.book_gate().share(book_id);
        if (auto rebuilt = rebuild_node_rows(services, node_id, BlankContent::Indexed); !rebuilt)
            log::error(log_target, "Index rows of renamed character {} not rebuilt: {}", node_id,
                       rebuilt.error().message);
    };
    run_after_answer(ctx, std::move(rebuild));
    return app::json_null();
}

Result<std::string> update_node_status(CommandContext& ctx) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto status = TRY(ctx.args.text("status"));
    return write_db(ctx, [&](auto& conn) { return ops::update_node_status(conn, node_id, status); });
}

Result<std::string> update_node_summary(CommandContext& ctx) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto summary = TRY(ctx.args.text("summary"));
    return write_db(ctx, [&](auto& conn) { return ops::update_node_summary(conn, node_id, summary); });
}

Result<std::string> update_node_notes(CommandContext& ctx) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto notes = TRY(ctx.args.text("notes"));
    return write_db(ctx, [&](auto& conn) { return ops::update_node_notes(conn, node_id, notes); });
}

Result<std::string> update_node_metadata(CommandContext& ctx) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto point_of_view = TRY(ctx.args.optional_text("pointOfView"));
    auto tense = TRY(ctx.args.optional_text("tense"));
    return write_db(ctx, [&](auto& conn) { return ops::update_node_metadata(conn, node_id, point_of_view, tense); });
}

// Deletes the node's subtree and then its index rows. The subtree's write gates are held throughout
// (taken in id order, so two deletes cannot wait on each other) with the book shared in the book gate:
// a save still running for one of these nodes finishes first, and a later one finds the node gone. The
// set deleted is exactly the set gated: if a move changed the subtree meanwhile, the gates are let go
// and taken again for the new set. A crash between the two steps leaves rows whose node is gone, which
// the sweep at the next start deletes.
Result<std::string> delete_node(CommandContext& ctx, NodeWriteGate& gate) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto& services = ctx.services;
    TRY(rag::VectorStore::check_node_id(node_id));
    struct Subtree {
        std::optional<std::string> book_id;
        std::vector<std::string> ids;
    };
    auto read_subtree = [&](database::Connection& conn) -> Result<Subtree> {
        Subtree subtree{TRY(ops::get_node_book_id(conn, node_id)), TRY(ops::get_subtree_ids(conn, node_id))};
        std::ranges::sort(subtree.ids);
        return subtree;
    };
    while (true) {
        auto gated = TRY(with_db(ctx, read_subtree));
        std::vector<NodeWriteGate::Hold> holds;
        holds.reserve(gated.ids.size());
        for (const auto& id : gated.ids)
            holds.push_back(gate.enter(id));
        std::optional<rag::BookIndexGate::Hold> book;
        if (gated.book_id)
            book.emplace(services.vector_store.book_gate().share(*gated.book_id));
        bool deleted = TRY(with_db(ctx, [&](database::Connection& conn) -> Result<bool> {
            auto now = TRY(read_subtree(conn));
            if (now.book_id != gated.book_id || now.ids != gated.ids)
                return false;
            // Deepest first, as the subtree walk lists them.
            TRY(ops::delete_nodes(conn, TRY(ops::get_subtree_ids(conn, node_id))));
            return true;
        }));
        if (!deleted)
            continue;
        for (const auto& id : gated.ids)
            TRY(services.vector_store.delete_vectors_by_node_id(id));
        return app::json_null();
    }
}

// Saves sanitised content, then rebuilds the node's index rows from it. Saves of one node pass the
// write gate one at a time; a save overtaken by a later-dispatched one that has already been stored is
// dropped, so the newest text wins whatever order the tasks run in. The text is stored with a mark that
// its rows are pending, settled once they are rebuilt and deleted by a later save's commit: a crash or a
// failure before the settling leaves the mark, and the next start rebuilds the node. The book is shared in the book
// gate from before the text is stored, so a deletion or restore of the book is never interleaved. The rows come from
// the text at hand; only a character, whose rows include its profile, is read back.
Result<std::string> update_node_content(CommandContext& ctx, NodeWriteGate& gate) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto content = sanitize_html(TRY(ctx.args.text("content")));

    auto hold = gate.enter(node_id, ctx.settled_before);
    if (hold.superseded(ctx.sequence))
        return app::json_null();
    auto& services = ctx.services;
    auto owner = TRY(with_db(ctx, [&](auto& conn) { return ops::get_node_owner(conn, node_id); }));
    if (!owner)
        return fail(ErrorCode::NotFound, "Node not found");
    auto book = services.vector_store.book_gate().share(owner->book_id);
    // Stored under the book's hold: a node found here is still there when its rows are written.
    bool stored = TRY(with_db(ctx, [&](auto& conn) { return ops::update_node_content(conn, node_id, content); }));
    if (!stored)
        return fail(ErrorCode::NotFound, "Node not found");
    hold.mark_applied(ctx.sequence);

    if (owner->type == database::node_type_text(NodeType::Character)) {
        if (!TRY(rebuild_node_rows(services, node_id, BlankContent::Indexed)))
            return fail(ErrorCode::NotFound, "Node not found");
        return app::json_null();
    }
    TRY(replace_node_rows(services, node_id, owner->book_id, NodeRows{content_chunks(content), {}}));
    TRY(with_db(ctx, [&](auto& conn) { return ops::settle_index_mark(conn, node_id); }));
    return app::json_null();
}

} // namespace

void register_node_commands(app::CommandRegistry& registry, std::shared_ptr<NodeWriteGate> gate) {
    registry.add("create_node", create_node);
    registry.add("get_node", read_by_key("nodeId", ops::get_node));
    registry.add("get_nodes", read_by_key("bookId", ops::get_nodes));
    registry.add("get_nodes_by_type", get_nodes_by_type);
    registry.add("search_nodes", search_nodes);
    registry.add("reorder_nodes", reorder_nodes);
    registry.add("update_node_title", [gate](CommandContext& ctx) { return update_node_title(ctx, gate); });
    registry.add("update_node_status", update_node_status);
    registry.add("update_node_summary", update_node_summary);
    registry.add("update_node_notes", update_node_notes);
    registry.add("update_node_metadata", update_node_metadata);
    registry.add("delete_node", [gate](CommandContext& ctx) { return delete_node(ctx, *gate); });
    registry.add("update_node_content", [gate](CommandContext& ctx) { return update_node_content(ctx, *gate); });
}

} // namespace velmora::manuscript
