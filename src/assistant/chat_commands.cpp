// One turn of the editor chat and of the character chat. The author's message is stored before anything
// else, so it stays whatever fails later; the reply is stored only when the model's answer ended normally,
// and before the page is told the stream is done. Each database step takes the lock for itself; nothing
// holds it while the context is gathered or the model answers.
#include "assistant/commands.hpp"

#include "assistant/active_provider.hpp"
#include "assistant/agent.hpp"
#include "assistant/chat_history.hpp"
#include "assistant/context_builder.hpp"
#include "assistant/requests.hpp"
#include "assistant/stream_forwarder.hpp"

#include "app/result_json.hpp"
#include "database/conversations.hpp"
#include "database/nodes.hpp"
#include "database/profiles.hpp"
#include "manuscript/command_support.hpp"

#include <fmt/format.h>

namespace velmora::assistant {

namespace ops = database::operations;
using app::CommandContext;
using providers::CloudEndpoint;

namespace {

using manuscript::with_db;

Result<std::string> send_editor_message_stream(CommandContext& ctx) {
    auto conversation_id = TRY(ctx.args.text("conversationId"));
    auto book_id = TRY(ctx.args.text("bookId"));
    auto user_message = TRY(ctx.args.text("userMessage"));
    auto system_prompt = TRY(ctx.args.optional_text("systemPrompt"));
    auto model_override = TRY(ctx.args.optional_text("modelOverride"));
    auto node_id = TRY(ctx.args.optional_text("nodeId"));
    auto& services = ctx.services;

    TRY(with_db(services, [&](auto& conn) {
        return ops::add_book_chat_message(conn, conversation_id, "user", user_message, std::nullopt);
    }));
    auto messages = TRY(with_db(services, [&](auto& conn) {
        return ops::get_recent_book_conversation_messages(conn, conversation_id, history_messages);
    }));
    auto history = chat_history(messages);

    std::optional<ModelOverride> model;
    if (model_override)
        model = ModelOverride{ModelOverride::Applies::Every, std::move(*model_override)};
    auto active = TRY(active_provider(services, CloudEndpoint::Chat, model));

    // The open chapter as stored (HTML), or nothing when there is no such node or it has no content.
    std::string chapter_text;
    if (node_id) {
        auto node = TRY(with_db(services, [&](auto& conn) { return ops::get_node(conn, *node_id); }));
        if (node && node->content)
            chapter_text = std::move(*node->content);
    }

    // The author's message stands in for the previous chapter, so the passages are searched for it.
    ContextBuilder builder(services);
    auto context = TRY(
        builder.build_for_editor(book_id, node_id.value_or(""), std::move(chapter_text), std::string(), user_message));
    Agent agent{active.provider, AgentKind::EditorAssistant};
    auto stream = TRY(agent.stream_generate(builder, context, editor_request(system_prompt, history, user_message)));
    auto store = [&](const std::string& reply) -> Result<void> {
        TRY(with_db(services, [&](auto& conn) {
            return ops::add_book_chat_message(conn, conversation_id, "assistant", reply, std::nullopt);
        }));
        return {};
    };
    return app::json_text(TRY(forward_stream(std::move(stream), services.events, nullptr, store)));
}

// Everything of a character turn up to the model's call.
struct CharacterTurn {
    std::string conversation_id;
    Agent agent;
    ContextBuilder builder;
    ContextData context;
    std::string request;
};

Result<CharacterTurn> prepare_character_turn(CommandContext& ctx) {
    auto conversation_id = TRY(ctx.args.text("conversationId"));
    auto character_id = TRY(ctx.args.text("characterId"));
    auto user_message = TRY(ctx.args.text("userMessage"));
    auto& services = ctx.services;

    TRY(with_db(services,
                [&](auto& conn) { return ops::add_chat_message(conn, conversation_id, "user", user_message); }));
    auto node = TRY(with_db(services, [&](auto& conn) { return ops::get_node(conn, character_id); }));
    if (!node)
        return fail(ErrorCode::NotFound, fmt::format("Character node {} not found", character_id));
    auto profile = TRY(with_db(services, [&](auto& conn) { return ops::get_character_profile(conn, character_id); }));
    if (!profile)
        return fail(ErrorCode::NotFound, fmt::format("Character profile {} not found", character_id));
    auto messages = TRY(with_db(services, [&](auto& conn) {
        return ops::get_recent_conversation_messages(conn, conversation_id, history_messages);
    }));
    auto history = chat_history(messages);
    auto active = TRY(active_provider(services, CloudEndpoint::Chat));

    ContextBuilder builder(services);
    auto context = TRY(builder.build_for_character(node->book_id, character_id));
    auto request =
        Agent::build_character_prompt(node->title, profile->personality.value_or(""), profile->goals.value_or(""),
                                      character_events(context.timeline), history, user_message);
    return CharacterTurn{std::move(conversation_id), Agent{active.provider, AgentKind::CharacterRoleplay}, builder,
                         std::move(context), std::move(request)};
}

Result<void> store_character_reply(const app::Services& services, const std::string& conversation_id,
                                   const std::string& reply) {
    TRY(with_db(services,
                [&](auto& conn) { return ops::add_chat_message(conn, conversation_id, "assistant", reply); }));
    return {};
}

Result<std::string> send_character_message_stream(CommandContext& ctx) {
    auto turn = TRY(prepare_character_turn(ctx));
    auto stream = TRY(turn.agent.stream_generate(turn.builder, turn.context, turn.request));
    auto store = [&](const std::string& reply) {
        return store_character_reply(ctx.services, turn.conversation_id, reply);
    };
    return app::json_text(TRY(forward_stream(std::move(stream), ctx.services.events, nullptr, store)));
}

// The same turn in one reply, returned exactly as the model wrote it.
Result<std::string> send_character_message(CommandContext& ctx) {
    auto turn = TRY(prepare_character_turn(ctx));
    auto reply = TRY(turn.agent.generate(turn.builder, turn.context, turn.request));
    TRY(store_character_reply(ctx.services, turn.conversation_id, reply));
    return app::json_text(reply);
}

} // namespace

void register_chat_commands(app::CommandRegistry& registry) {
    registry.add("send_editor_message_stream", send_editor_message_stream);
    registry.add("send_character_message_stream", send_character_message_stream);
    registry.add("send_character_message", send_character_message);
}

} // namespace velmora::assistant
