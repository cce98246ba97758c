// The generators and checkers: drafts of a character profile and a lore entry, the timeline generated from
// the manuscript and stored, the consistency check, the three suggestion lists, entity extraction and the
// language test. Each builds its provider afresh, asks the model once without holding the database lock,
// cuts the JSON out of the reply and reads it strictly. Only the timeline writes anything.
#include "app/result_json.hpp"
#include "assistant/active_provider.hpp"
#include "assistant/agent.hpp"
#include "assistant/commands.hpp"
#include "assistant/prompts.hpp"
#include "assistant/reply_cutting.hpp"
#include "assistant/reply_reader.hpp"
#include "assistant/similarity.hpp"
#include "assistant/story_text.hpp"
#include "assistant/timeline_dedup.hpp"
#include "common/log.hpp"
#include "database/books.hpp"
#include "database/nodes.hpp"
#include "database/timeline.hpp"

#include <fmt/format.h>

namespace velmora::assistant {

namespace ops = database::operations;
using app::CommandContext;

namespace {

constexpr auto log_target = log::target<"commands">;

// Generated events are appended after every ordered event; the page orders them afterwards.
constexpr std::int32_t generated_event_order = -1;

Result<Agent> chat_agent(CommandContext& ctx, AgentKind kind) {
    auto active = TRY(active_provider(ctx.services, providers::CloudEndpoint::Chat));
    return Agent{std::move(active.provider), kind};
}

Error parse_failure(const Error& reason, std::string_view cleaned) {
    return Error(ErrorCode::Json,
                 fmt::format("Failed to parse AI response: {}. Response: {}", reason.message, cleaned));
}

// The fenced reply read as a list of R, or the parse failure.
template<class R>
Result<std::vector<R>> read_fenced_list(std::string_view reply) {
    const auto cleaned = clean_fences(reply);
    auto list = read_reply_list<R>(cleaned);
    if (!list)
        return std::unexpected(parse_failure(list.error(), cleaned));
    return list;
}

// The suggestion commands tolerate prose around the array; whatever does not read is an empty list.
template<class R>
std::vector<R> read_sliced_list(std::string_view reply) {
    auto slice = slice_brackets(reply);
    if (!slice)
        return {};
    auto list = read_reply_list<R>(*slice);
    if (!list) {
        log::warn(log_target, "Unreadable suggestions from the model: {}", list.error().message);
        return {};
    }
    return std::move(*list);
}

Result<std::vector<database::TimelineEvent>> read_timeline(CommandContext& ctx, std::string_view book_id) {
    auto guard = TRY(ctx.services.db.lock());
    return ops::get_timeline_events(guard.conn(), book_id);
}

// ---- drafts for the story bible ----

Result<std::string> ai_generate_character_profile(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto description = TRY(ctx.args.text("description"));
    auto agent = TRY(chat_agent(ctx, AgentKind::ProfileCreator));
    ContextBuilder builder(ctx.services);
    auto context = TRY(builder.build_for_editor(book_id, "", description, "", std::nullopt));
    auto reply = TRY(agent.generate(builder, context, description));

    const auto cleaned = clean_fences(reply);
    auto profiles = read_reply_list<GeneratedCharacterProfile>(cleaned);
    if (!profiles) {
        // The shared template asks for a raw JSON object, so a single profile counts as a list of one.
        auto single = read_reply_record<GeneratedCharacterProfile>(cleaned);
        if (!single)
            return std::unexpected(parse_failure(single.error(), cleaned));
        profiles = std::vector<GeneratedCharacterProfile>{std::move(*single)};
    }
    if (profiles->empty())
        return fail(ErrorCode::Json, "AI returned empty list of profiles");
    return reply_json(profiles->front());
}

Result<std::string> ai_generate_lore(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto prompt = TRY(ctx.args.text("prompt"));
    auto agent = TRY(chat_agent(ctx, AgentKind::WorldBuilder));
    ContextBuilder builder(ctx.services);
    auto context = TRY(builder.build_for_editor(book_id, "", prompt, "", std::nullopt));
    auto reply = TRY(agent.generate(builder, context, prompt));

    const auto cleaned = clean_fences(reply);
    auto lore = read_reply_record<GeneratedLore>(cleaned);
    if (!lore)
        return std::unexpected(parse_failure(lore.error(), cleaned));
    return reply_json(*lore);
}

// ---- the timeline ----

// The first character node whose title matches the name ignoring case, or closely enough.
const database::Node* character_named(const std::vector<database::Node>& characters,
                                      const std::vector<std::string>& title_keys, std::string_view name) {
    const auto name_key = bounded_title_key(name);
    for (std::size_t index = 0; index < characters.size(); ++index) {
        if (title_keys[index] == name_key || similarity(title_keys[index], name_key) > 0.8)
            return &characters[index];
    }
    return nullptr;
}

Result<std::string> ai_generate_timeline(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto agent = TRY(chat_agent(ctx, AgentKind::TimelineGenerator));
    auto story = TRY(story_text(ctx.services.db, book_id));

    // The role's template leaves the context out, but the agent renders it all the same.
    ContextData context;
    context.timeline = TRY(read_timeline(ctx, book_id));
    ContextBuilder builder(ctx.services);
    auto reply = TRY(agent.generate(builder, context, story));
    auto generated = bounded_events(TRY(read_fenced_list<GeneratedEvent>(reply)));

    std::vector<database::TimelineEvent> existing;
    std::vector<database::Node> characters;
    {
        auto guard = TRY(ctx.services.db.lock());
        existing = TRY(ops::get_timeline_events(guard.conn(), book_id));
        characters = TRY(ops::get_nodes_by_type(guard.conn(), book_id, "character"));
    }
    auto kept = TimelineDedup(existing, ctx.services.embedding_service).keep_new(std::move(generated));

    std::vector<std::string> title_keys;
    title_keys.reserve(characters.size());
    for (const auto& node : characters)
        title_keys.push_back(bounded_title_key(node.title));

    // Each event is stored as it is reached, so a failure keeps the events stored before it.
    std::vector<database::TimelineEvent> stored;
    stored.reserve(kept.size());
    auto guard = TRY(ctx.services.db.lock());
    auto& conn = guard.conn();
    for (auto& event : kept) {
        auto id = TRY(ops::create_timeline_event(conn, book_id, event.title, event.date, generated_event_order));
        if (event.description)
            TRY(ops::set_timeline_event_description(conn, id, event.description));
        if (event.characters) {
            for (const auto& character : *event.characters) {
                const auto* node = character_named(characters, title_keys, character.name);
                // A second part of one character in the same event is refused by the database; the first stays.
                if (node)
                    (void)ops::create_character_event_perspective(conn, node->id, id, character.awareness_level,
                                                                  std::nullopt, std::nullopt);
            }
        }
        stored.push_back({std::move(id), book_id, std::move(event.title), std::move(event.description),
                          std::move(event.date), generated_event_order});
    }
    return app::json_record(stored);
}

Result<std::string> ai_analyze_timeline_consistency(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto agent = TRY(chat_agent(ctx, AgentKind::ContinuityChecker));
    auto story = TRY(story_text(ctx.services.db, book_id));
    std::string language;
    {
        auto guard = TRY(ctx.services.db.lock());
        language = TRY(ops::get_book(guard.conn(), book_id)).language.value_or("English");
    }
    ContextData context;
    context.timeline = TRY(read_timeline(ctx, book_id));
    const auto request = prompts::fill(prompts::consistency_request, {language, language, story});
    story = {};

    ContextBuilder builder(ctx.services);
    auto reply = TRY(agent.generate(builder, context, request));
    auto issues = TRY(read_fenced_list<TimelineIssue>(reply));
    return reply_json(issues);
}

// ---- suggestions ----

Result<std::string> ask_with_story(CommandContext& ctx, AgentKind kind, std::string_view book_id) {
    auto agent = TRY(chat_agent(ctx, kind));
    auto story = TRY(story_text(ctx.services.db, book_id));
    ContextBuilder builder(ctx.services);
    return agent.generate(builder, ContextData{}, story);
}

Result<std::string> ai_suggest_characters(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto reply = TRY(ask_with_story(ctx, AgentKind::CharacterSuggester, book_id));
    auto suggestions = read_sliced_list<SuggestedCharacter>(reply);
    if (suggestions.empty())
        return reply_json(suggestions);

    // The page makes a character of every suggestion, so one the book already has would be doubled.
    std::vector<database::Node> characters;
    {
        auto guard = TRY(ctx.services.db.lock());
        characters = TRY(ops::get_nodes_by_type(guard.conn(), book_id, "character"));
    }
    std::vector<std::string> existing;
    existing.reserve(characters.size());
    for (const auto& node : characters)
        existing.push_back(title_key(node.title));
    std::erase_if(suggestions, [&](const SuggestedCharacter& suggestion) {
        return std::ranges::find(existing, title_key(suggestion.name)) != existing.end();
    });
    return reply_json(suggestions);
}

Result<std::string> ai_suggest_timeline_events(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto reply = TRY(ask_with_story(ctx, AgentKind::TimelineGenerator, book_id));
    std::vector<SuggestedEvent> events;
    if (auto slice = slice_brackets(reply)) {
        auto values = json::parse(*slice);
        if (!values)
            log::warn(log_target, "Unreadable suggestions from the model: {}", values.error().message);
        else if (values->is_array())
            for (const auto& element : *values)
                events.push_back(suggested_event_from(element));
    }
    return reply_json(events);
}

Result<std::string> ai_suggest_research_topics(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto reply = TRY(ask_with_story(ctx, AgentKind::TopicSuggester, book_id));
    return reply_json(read_sliced_list<SuggestedResearchTopic>(reply));
}

// ---- without a book ----

Result<std::string> ai_extract_entities(CommandContext& ctx) {
    auto text = TRY(ctx.args.text("text"));
    auto agent = TRY(chat_agent(ctx, AgentKind::EntityExtractor));
    ContextBuilder builder(ctx.services);
    auto reply = TRY(agent.generate(builder, ContextData{}, text));
    auto entities = TRY(read_fenced_list<ExtractedEntity>(reply));
    return reply_json(entities);
}

Result<std::string> ai_test_language(CommandContext& ctx) {
    auto language = TRY(ctx.args.text("language"));
    auto agent = TRY(chat_agent(ctx, AgentKind::LanguageTester));
    ContextBuilder builder(ctx.services);
    auto reply = TRY(agent.generate(builder, ContextData{},
                                    prompts::fill(prompts::language_request, {language, language, language})));
    return app::json_text(reply);
}

} // namespace

void register_generator_commands(app::CommandRegistry& registry) {
    registry.add("ai_generate_character_profile", ai_generate_character_profile);
    registry.add("ai_generate_lore", ai_generate_lore);
    registry.add("ai_generate_timeline", ai_generate_timeline);
    registry.add("ai_analyze_timeline_consistency", ai_analyze_timeline_consistency);
    registry.add("ai_suggest_characters", ai_suggest_characters);
    registry.add("ai_suggest_timeline_events", ai_suggest_timeline_events);
    registry.add("ai_suggest_research_topics", ai_suggest_research_topics);
    registry.add("ai_extract_entities", ai_extract_entities);
    registry.add("ai_test_language", ai_test_language);
}

} // namespace velmora::assistant
