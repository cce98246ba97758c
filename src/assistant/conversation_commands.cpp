// The stored conversations of the editor chat (per book) and the character chat (per character node).
// Like the page's other plain reads and writes they check nothing themselves: unknown ids read as empty
// lists, deletes and updates of unknown ids change nothing, and inserts under unknown ids fail with the
// database's foreign-key text.
#include "assistant/commands.hpp"

#include "app/result_json.hpp"
#include "database/conversations.hpp"
#include "manuscript/command_support.hpp"

namespace velmora::assistant {

namespace ops = database::operations;
using app::CommandContext;

namespace {

using manuscript::read_by_key;
using manuscript::with_db;
using manuscript::write_by_key;

Result<std::string> add_book_chat_message(CommandContext& ctx) {
    auto conversation_id = TRY(ctx.args.text("conversationId"));
    auto role = TRY(ctx.args.text("role"));
    auto content = TRY(ctx.args.text("content"));
    auto metadata = TRY(ctx.args.optional_text("metadata"));
    auto id = TRY(with_db(
        ctx, [&](auto& conn) { return ops::add_book_chat_message(conn, conversation_id, role, content, metadata); }));
    return app::json_text(id);
}

Result<std::string> update_book_chat_message_metadata(CommandContext& ctx) {
    auto message_id = TRY(ctx.args.text("messageId"));
    auto metadata = TRY(ctx.args.text("metadata"));
    return manuscript::write_db(
        ctx, [&](auto& conn) { return ops::update_book_chat_message_metadata(conn, message_id, metadata); });
}

} // namespace

void register_conversation_commands(app::CommandRegistry& registry) {
    registry.add("get_book_conversations", read_by_key("bookId", ops::get_book_conversations));
    registry.add("create_book_conversation", read_by_key("bookId", ops::create_book_conversation));
    registry.add("get_book_conversation_messages", read_by_key("conversationId", ops::get_book_conversation_messages));
    registry.add("delete_book_conversation", write_by_key("conversationId", ops::delete_book_conversation));
    registry.add("add_book_chat_message", add_book_chat_message);
    registry.add("update_book_chat_message_metadata", update_book_chat_message_metadata);
    registry.add("get_character_conversations", read_by_key("characterId", ops::get_character_conversations));
    registry.add("create_character_conversation", read_by_key("characterId", ops::create_conversation));
    registry.add("get_conversation_messages", read_by_key("conversationId", ops::get_conversation_messages));
    registry.add("delete_conversation", write_by_key("conversationId", ops::delete_conversation));
}

} // namespace velmora::assistant
