// The story bible's characters and settings with their profiles.
#include "manuscript/command_support.hpp"
#include "manuscript/commands.hpp"
#include "manuscript/node_index.hpp"

#include "database/nodes.hpp"
#include "database/profiles.hpp"
#include "database/tags.hpp"
#include "rag/vector_store.hpp"

namespace velmora::manuscript {

namespace ops = database::operations;
using app::CommandContext;

namespace {

// Portraits travel whole as arrays of byte values; anything larger is refused before it is stored.
constexpr std::size_t max_portrait_bytes = 5 * 1024 * 1024;

Result<std::string> create_character(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto title = TRY(ctx.args.text("title"));
    auto id = TRY(with_db(ctx, [&](auto& conn) { return ops::create_character_with_profile(conn, book_id, title); }));
    return app::json_text(id);
}

Result<std::string> create_setting(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto title = TRY(ctx.args.text("title"));
    auto setting_type = TRY(ctx.args.optional_text("settingType"));
    auto id = TRY(
        with_db(ctx, [&](auto& conn) { return ops::create_setting_with_profile(conn, book_id, title, setting_type); }));
    return app::json_text(id);
}

// Stores the given fields, then rebuilds the character's index rows from the stored profile: the
// note always describes the character as saved (fields of earlier saves included) and replaces the
// rows of earlier saves instead of piling up beside them. The node's content rows are rebuilt with it,
// since rows are deleted by node. Once the profile is stored it stays stored: a later failure only
// concerns the index, and the pending mark stored with the profile has the next start rebuild it.
Result<std::string> update_character_profile(CommandContext& ctx, NodeWriteGate& gate) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    database::CharacterProfile update;
    update.node_id = node_id;
    update.goals = TRY(ctx.args.optional_text("goals"));
    update.personality = TRY(ctx.args.optional_text("personality"));
    update.appearance = TRY(ctx.args.optional_text("appearance"));
    update.allies = TRY(ctx.args.optional_text("allies"));
    update.enemies = TRY(ctx.args.optional_text("enemies"));
    update.image_data = TRY(ctx.args.optional_bytes("imageData"));

    auto hold = gate.enter(node_id);
    auto& services = ctx.services;
    // An id of no node goes on to the save, which refuses it on the foreign key.
    auto book_id = TRY(with_db(ctx, [&](auto& conn) { return ops::get_node_book_id(conn, node_id); }));
    std::optional<rag::BookIndexGate::Hold> book;
    if (book_id)
        book.emplace(services.vector_store.book_gate().share(*book_id));
    TRY(with_db(ctx, [&](auto& conn) { return ops::save_character_profile(conn, update); }));
    // A portrait alone leaves the note, and so the rows, as they are.
    if (!update.goals && !update.personality && !update.appearance && !update.allies && !update.enemies)
        return app::json_null();
    // Deleted meanwhile: its rows went with it.
    TRY(rebuild_node_rows(services, node_id, BlankContent::Indexed));
    return app::json_null();
}

Result<std::string> upload_character_image(CommandContext& ctx) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto image = TRY(ctx.args.bytes("imageData"));
    if (image.size() > max_portrait_bytes)
        return fail(ErrorCode::Validation, "Image too large. Max size is 5MB.");
    database::CharacterProfile update;
    update.node_id = node_id;
    update.image_data = std::move(image);
    TRY(with_db(ctx, [&](auto& conn) -> Result<void> {
        // Only characters carry a character profile, as the profile save holds too.
        TRY(ops::check_character_node(conn, node_id));
        return ops::update_character_profile(conn, update);
    }));
    return app::json_null();
}

Result<std::string> update_setting_profile(CommandContext& ctx) {
    auto node_id = TRY(ctx.args.text("nodeId"));
    auto setting_type = TRY(ctx.args.optional_text("settingType"));
    auto details = TRY(ctx.args.optional_text("details"));
    return write_db(ctx, [&](auto& conn) { return ops::update_setting_profile(conn, node_id, setting_type, details); });
}

Result<std::string> migrate_setting_types_to_tags(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    TRY(with_db(ctx, [&](auto& conn) { return ops::migrate_setting_types_to_tags(conn, book_id); }));
    return app::json_null();
}

} // namespace

void register_character_commands(app::CommandRegistry& registry, std::shared_ptr<NodeWriteGate> gate) {
    registry.add("create_character", create_character);
    registry.add("create_setting", create_setting);
    registry.add("get_character_profile", read_by_key("nodeId", ops::get_character_profile));
    registry.add("get_setting_profile", read_by_key("nodeId", ops::get_setting_profile));
    registry.add("update_character_profile",
                 [gate](CommandContext& ctx) { return update_character_profile(ctx, *gate); });
    registry.add("upload_character_image", upload_character_image);
    registry.add("update_setting_profile", update_setting_profile);
    registry.add("migrate_setting_types_to_tags", migrate_setting_types_to_tags);
}

} // namespace velmora::manuscript
