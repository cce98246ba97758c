// Writing at the editor's cursor: continue the story (or bridge to the text after the cursor) and
// rewrite a selection, each streamed or in one reply. The streams forward pieces as events; the one-shot
// forms clean the reply of the wrapping models put around it. None of them stores anything.
#include "assistant/commands.hpp"

#include "assistant/active_provider.hpp"
#include "assistant/agent.hpp"
#include "assistant/context_builder.hpp"
#include "assistant/echo_guard.hpp"
#include "assistant/output_cleaner.hpp"
#include "assistant/requests.hpp"
#include "assistant/stream_forwarder.hpp"

#include "app/result_json.hpp"
#include "common/debug_quote.hpp"
#include "common/log.hpp"
#include "common/unicode.hpp"

#include <string>

namespace velmora::assistant {

using app::CommandContext;
using providers::CloudEndpoint;

namespace {

// The one log target used in this file; all the debug lines for the continue stream go through it.
constexpr auto log_target = log::target<"commands">;

// The continue stream reads at most this much of the text after the cursor: more bytes than this are
// cut to as many characters, so the context, the request and the echo guard all see the same text.
constexpr std::size_t text_after_limit = 1000;
// The cloud service picks its own model for continuing and for rewriting.
constexpr std::string_view cloud_continue_model = "velmora-auto";
constexpr std::string_view cloud_rewrite_model = "velmora-rewrite";

// The byte count is a quick first test: a character takes at least one byte, so 1000 bytes or
// fewer cannot hold more than 1000 characters. Past that, the cut is by characters: 1500 ASCII
// letters become 1000, while 400 three-byte characters (1200 bytes) fail the quick test but stay
// whole.
std::string cut_text_after(std::string text_after) {
    if (text_after.size() > text_after_limit)
        text_after.resize(unicode::first_characters(text_after, text_after_limit).size());
    return text_after;
}

// Keeps an absent text apart from an empty one in the log: None for the first, Some(...) around
// the quoted text for the second.
std::string debug_optional(const std::optional<std::string>& text) {
    return text ? "Some(" + debug_quote(*text) + ")" : "None";
}

// Takes the finished context, so the lengths and previews show what the builder put there and not
// the raw arguments. The instruction and the request are logged uncut, the two context texts only
// as a length and their first 100 characters.
void log_continue_request(const std::optional<std::string>& instruction, std::string_view request,
                          const ContextData& context) {
    // Without this return the counting and quoting below would be done for each request even with
    // debug logging off.
    if (!log::enabled(log_target, log::Level::Debug))
        return;
    log::debug(log_target, "=== AI Continue Writing Debug ===");
    log::debug(log_target, "User Instruction: {}", debug_optional(instruction));
    log::debug(log_target, "Final Prompt: {}", request);
    // An absent text counts as 0, the same as an empty one; the preview lines below, left out for
    // an absent text, tell the two apart.
    log::debug(log_target, "text_before length: {} chars", unicode::count_characters(context.text_before.value_or("")));
    log::debug(log_target, "text_after length: {} chars", unicode::count_characters(context.text_after.value_or("")));
    if (context.text_before)
        log::debug(log_target, "context_data.text_before (first 100): {}",
                   debug_quote(unicode::first_characters(*context.text_before, 100)));
    if (context.text_after)
        log::debug(log_target, "context_data.text_after (first 100): {}",
                   debug_quote(unicode::first_characters(*context.text_after, 100)));
    // 33 equals signs, as wide as the heading line that opens the block.
    log::debug(log_target, "{}", std::string(33, '='));
}

struct WritingArgs {
    std::string book_id;
    std::string node_id;
    std::string text_before;
    std::string text_after;
    std::optional<std::string> previous_context;
    std::optional<std::string> instruction;
};

// The first argument that cannot be read ends the command with its error, before a provider or
// context is asked for. previousContext and instruction may be absent; the other four are
// required.
Result<WritingArgs> read_writing_args(const app::Args& args) {
    WritingArgs out;
    out.book_id = TRY(args.text("bookId"));
    out.node_id = TRY(args.text("nodeId"));
    out.text_before = TRY(args.text("textBefore"));
    out.text_after = TRY(args.text("textAfter"));
    out.previous_context = TRY(args.optional_text("previousContext"));
    out.instruction = TRY(args.optional_text("instruction"));
    return out;
}

struct RewriteArgs {
    std::string book_id;
    std::string node_id;
    std::string selected_text;
    std::string instruction;
    std::string text_before;
    std::string text_after;
};

// The instruction is required here, unlike for continuing, and no previousContext is read.
Result<RewriteArgs> read_rewrite_args(const app::Args& args) {
    RewriteArgs out;
    out.book_id = TRY(args.text("bookId"));
    out.node_id = TRY(args.text("nodeId"));
    out.selected_text = TRY(args.text("selectedText"));
    out.instruction = TRY(args.text("instruction"));
    out.text_before = TRY(args.text("textBefore"));
    out.text_after = TRY(args.text("textAfter"));
    return out;
}

Result<std::string> ai_continue_writing_stream(CommandContext& ctx) {
    auto args = TRY(read_writing_args(ctx.args));
    auto& services = ctx.services;
    // The override applies to the cloud service only. Just the two streaming commands pass one;
    // the one-shot forms ask for the provider without it.
    auto active =
        TRY(active_provider(services, CloudEndpoint::Chat,
                            ModelOverride{ModelOverride::Applies::CloudOnly, std::string(cloud_continue_model)}));
    ContextBuilder builder(services);
    // args.text_after is given up here, so everything below must use the cut local text.
    auto text_after = cut_text_after(std::move(args.text_after));
    // The guard keeps only the keys it compares, so the texts can move into the context afterwards.
    EchoGuard guard(args.text_before, text_after);
    // Must come before the context is built, because that call moves text_after away.
    auto request = writing_request(text_after, args.instruction);
    // The cloud provider gets a context with the story text included, every other kind one without
    // it.
    auto story_text = active.kind == providers::ProviderKind::Cloud ? StoryText::Included : StoryText::Omitted;
    auto context =
        TRY(builder.build_for_continue_writing(args.book_id, args.node_id, std::move(args.text_before),
                                               std::move(text_after), std::move(args.previous_context), story_text));
    log_continue_request(args.instruction, request, context);
    Agent agent{active.provider, AgentKind::Writer};
    auto stream = TRY(agent.stream_generate(builder, context, request));
    // forward_stream gets a pointer to the local guard, so it must not keep it past its return.
    return app::json_text(TRY(forward_stream(std::move(stream), services.events, &guard)));
}

// Unlike the stream, this form passes on the text after the cursor uncut, sets no model and uses
// no echo guard. It waits for the whole reply and cleans it before returning it as JSON text.
Result<std::string> ai_continue_writing(CommandContext& ctx) {
    auto args = TRY(read_writing_args(ctx.args));
    auto active = TRY(active_provider(ctx.services, CloudEndpoint::Chat));
    ContextBuilder builder(ctx.services);
    // Built while args.text_after still holds its text; the next statement moves it away.
    auto request = writing_request(args.text_after, args.instruction);
    auto context = TRY(builder.build_for_editor(args.book_id, args.node_id, std::move(args.text_before),
                                                std::move(args.text_after), std::move(args.previous_context)));
    Agent agent{active.provider, AgentKind::Writer};
    return app::json_text(clean_ai_output(TRY(agent.generate(builder, context, request))));
}

Result<std::string> ai_rewrite_selection(CommandContext& ctx) {
    auto args = TRY(read_rewrite_args(ctx.args));
    auto active = TRY(active_provider(ctx.services, CloudEndpoint::Rewrite));
    ContextBuilder builder(ctx.services);
    // A rewrite has no previous context, so the builder call shared with ai_continue_writing gets
    // nullopt in its place.
    auto context = TRY(builder.build_for_editor(args.book_id, args.node_id, std::move(args.text_before),
                                                std::move(args.text_after), std::nullopt));
    Agent agent{active.provider, AgentKind::Writer};
    // Reads only the instruction and the selection, which the context did not take, so it can
    // follow the moves above.
    auto request = rewrite_request(args.instruction, args.selected_text);
    return app::json_text(clean_ai_output(TRY(agent.generate(builder, context, request))));
}

Result<std::string> ai_rewrite_selection_stream(CommandContext& ctx) {
    auto args = TRY(read_rewrite_args(ctx.args));
    auto& services = ctx.services;
    auto active =
        TRY(active_provider(services, CloudEndpoint::Rewrite,
                            ModelOverride{ModelOverride::Applies::CloudOnly, std::string(cloud_rewrite_model)}));
    ContextBuilder builder(services);
    auto context = TRY(
        builder.build_for_rewrite(args.book_id, args.node_id, std::move(args.text_before), std::move(args.text_after)));
    Agent agent{active.provider, AgentKind::Writer};
    auto stream = TRY(agent.stream_generate(builder, context, rewrite_request(args.instruction, args.selected_text)));
    // No guard is passed, and clean_ai_output is not applied: the one-shot form runs that on the
    // finished reply, while here the pieces go out as they arrive.
    return app::json_text(TRY(forward_stream(std::move(stream), services.events)));
}

} // namespace

// The handlers are local to this file, so other code reaches them through these names; changing a
// string changes what callers have to send.
void register_writing_commands(app::CommandRegistry& registry) {
    registry.add("ai_continue_writing_stream", ai_continue_writing_stream);
    registry.add("ai_continue_writing", ai_continue_writing);
    registry.add("ai_rewrite_selection", ai_rewrite_selection);
    registry.add("ai_rewrite_selection_stream", ai_rewrite_selection_stream);
}

} // namespace velmora::assistant
