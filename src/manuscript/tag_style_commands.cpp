// A book's tags with their links to nodes, and its writing-style presets.
#include "manuscript/command_support.hpp"
#include "manuscript/commands.hpp"

#include "database/styles.hpp"
#include "database/tags.hpp"

namespace velmora::manuscript {

namespace ops = database::operations;
using app::CommandContext;

namespace {

// The arguments are read in order, and the first one that fails ends the command before the
// database is used.
Result<std::string> create_tag(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto name = TRY(ctx.args.text("name"));
    auto color = TRY(ctx.args.optional_text("color"));
    auto id = TRY(with_db(ctx, [&](auto& conn) { return ops::create_tag(conn, book_id, name, color); }));
    return app::json_text(id);
}

// The colour is handed on as it was read, so what a missing one does to the stored colour is
// decided by ops::update_tag, not here.
Result<std::string> update_tag(CommandContext& ctx) {
    auto id = TRY(ctx.args.text("id"));
    auto name = TRY(ctx.args.text("name"));
    auto color = TRY(ctx.args.optional_text("color"));
    return write_db(ctx, [&](auto& conn) { return ops::update_tag(conn, id, name, color); });
}

// The whole list goes to the database in one operation. Empty lists and repeated ids are not
// filtered here, so ops::set_node_tags sees them as sent.
Result<std::string> set_node_tags(CommandContext& ctx) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto tag_ids = TRY(ctx.args.text_list("tagIds"));
    TRY(with_db(ctx, [&](auto& conn) { return ops::set_node_tags(conn, node_id, tag_ids); }));
    return app::json_null();
}

// Unlike a tag's colour, the prompt is required: a call without it fails before anything is
// stored.
Result<std::string> create_project_style(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto name = TRY(ctx.args.text("name"));
    auto prompt = TRY(ctx.args.text("prompt"));
    auto id = TRY(with_db(ctx, [&](auto& conn) { return ops::create_project_style(conn, book_id, name, prompt); }));
    return app::json_text(id);
}

} // namespace

// Commands that need a single key are built from the key's argument name and the operation. That
// name is part of the command's interface: "id" for deletions, "bookId" or "nodeId" for lookups.
void register_tag_style_commands(app::CommandRegistry& registry) {
    registry.add("create_tag", create_tag);
    registry.add("get_tags", read_by_key("bookId", ops::get_tags));
    registry.add("update_tag", update_tag);
    registry.add("delete_tag", write_by_key("id", ops::delete_tag));
    registry.add("get_tags_for_node", read_by_key("nodeId", ops::get_tags_for_node));
    registry.add("set_node_tags", set_node_tags);
    registry.add("create_project_style", create_project_style);
    registry.add("get_project_styles", read_by_key("bookId", ops::get_project_styles));
    registry.add("delete_project_style", write_by_key("id", ops::delete_project_style));
}

} // namespace velmora::manuscript
