// The node tree: creating, reading, searching, moving, editing and deleting nodes, and saving a
// node's content with its index rows.
#include "manuscript/command_support.hpp"
#include "manuscript/commands.hpp"
#include "manuscript/html_sanitizer.hpp"
#include "manuscript/node_index.hpp"

#include "database/nodes.hpp"
#include "database/profiles.hpp"
#include "rag/vector_store.hpp"

#include <algorithm>
#include <array>

namespace velmora::manuscript {

namespace ops = database::operations;
using app::CommandContext;

namespace {

using namespace std::string_view_literals;

constexpr std::array node_types = {"chapter"sv, "scene"sv, "section"sv, "note"sv, "character"sv, "setting"sv};

Result<void> check_node_type(std::string_view type) {
    if (std::ranges::find(node_types, type) != node_types.end())
        return {};
    return fail(ErrorCode::Validation,
                R"(Invalid node type. Allowed: ["chapter", "scene", "section", "note", "character", "setting"])");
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

Result<std::string> update_node_title(CommandContext& ctx) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto given = TRY(ctx.args.text("title"));
    auto title = TRY(checked_node_title(given));
    return write_db(ctx, [&](auto& conn) { return ops::update_node_title(conn, node_id, title); });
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

// Removes the index rows of the whole subtree before the nodes themselves, so no row outlives its
// node. The node's own id is checked by the store before anything is read or deleted. The subtree's
// write gates are held throughout (taken in id order, so two deletes cannot wait on each other): a
// save still running for one of these nodes cannot add rows after they are gone.
Result<std::string> delete_node(CommandContext& ctx, NodeWriteGate& gate) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto& store = ctx.services.vector_store;
    TRY(store.delete_vectors_by_node_id(node_id));
    auto subtree = TRY(with_db(ctx, [&](auto& conn) { return ops::get_subtree_ids(conn, node_id); }));
    std::ranges::sort(subtree);
    std::vector<NodeWriteGate::Hold> holds;
    holds.reserve(subtree.size());
    for (const auto& id : subtree)
        holds.push_back(gate.enter(id));
    for (const auto& id : subtree)
        TRY(store.delete_vectors_by_node_id(id));
    TRY(with_db(ctx, [&](auto& conn) { return ops::delete_node(conn, node_id); }));
    return app::json_null();
}

// Saves sanitised content, then rebuilds the node's index rows from what is stored. Saves of one
// node pass the write gate one at a time; a save overtaken by a later-dispatched one that has already
// been stored is dropped, so the newest text wins whatever order the tasks run in. Once the content
// is stored it stays stored: a later failure only concerns the index.
Result<std::string> update_node_content(CommandContext& ctx, NodeWriteGate& gate) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto content = sanitize_html(TRY(ctx.args.text("content")));

    auto hold = gate.enter(node_id);
    if (hold.superseded(ctx.sequence))
        return app::json_null();
    TRY(with_db(ctx, [&](auto& conn) { return ops::update_node_content(conn, node_id, content); }));
    hold.mark_applied(ctx.sequence);

    auto stored = TRY(read_stored_node(ctx, node_id));
    if (!stored)
        return fail(ErrorCode::NotFound, "Node not found");
    auto rows = rows_for_node(stored->node, stored->profile);
    TRY(replace_node_rows(ctx.services, node_id, stored->node.book_id, rows));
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
    registry.add("update_node_title", update_node_title);
    registry.add("update_node_status", update_node_status);
    registry.add("update_node_summary", update_node_summary);
    registry.add("update_node_notes", update_node_notes);
    registry.add("update_node_metadata", update_node_metadata);
    registry.add("delete_node", [gate](CommandContext& ctx) { return delete_node(ctx, *gate); });
    registry.add("update_node_content", [gate](CommandContext& ctx) { return update_node_content(ctx, *gate); });
}

} // namespace velmora::manuscript
