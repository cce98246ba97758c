// A book's timeline events and the characters' perspectives on them, and the story context.
#include "manuscript/command_support.hpp"
#include "manuscript/commands.hpp"

#include "database/story_context.hpp"
#include "database/timeline.hpp"

#include <algorithm>

namespace velmora::manuscript {

namespace ops = database::operations;
using app::CommandContext;

namespace {

// A new event goes after the book's last one, by order index.
Result<std::string> create_timeline_event(CommandContext& ctx) {
    auto book_id = TRY(ctx.args.text("bookId"));
    auto title = TRY(ctx.args.text("title"));
    auto date = TRY(ctx.args.optional_text("date"));
    // The lookup and the insert share one with_db call, and so one hold of the database lock.
    // Split into two calls, another creation could read the same last index in between, and both
    // events would get the same place. The return type is written out because TRY can also leave
    // the lambda with an error.
    auto id = TRY(with_db(ctx, [&](auto& conn) -> Result<std::string> {
        auto events = TRY(ops::get_timeline_events(conn, book_id));
        std::int32_t order_index = 0;
        // The maximum of an empty range is undefined, so a book without events skips the search
        // and its first event gets index 0.
        if (!events.empty()) {
            // The largest index is searched for rather than taken from the last element, so the
            // order of the list does not matter: indexes 0, 4, 2 give 4, and the new event gets 5.
            auto last = std::ranges::max(events, {}, &database::TimelineEvent::order_index).order_index;
            // Past the largest index there is no "after": stay on it rather than wrap round to the front.
            order_index = last == INT32_MAX ? last : last + 1;
        }
        return ops::create_timeline_event(conn, book_id, title, date, order_index);
    }));
    return app::json_text(id);
}

// No order index is read here, so this command has no argument for moving an event within the
// timeline.
Result<std::string> update_timeline_event(CommandContext& ctx) {
    auto id = TRY(ctx.args.text("id"));
    auto title = TRY(ctx.args.text("title"));
    auto description = TRY(ctx.args.optional_text("description"));
    auto date = TRY(ctx.args.optional_text("date"));
    return write_db(ctx, [&](auto& conn) { return ops::update_timeline_event(conn, id, title, description, date); });
}

// Both creating commands store the same row; they differ only in which key they read first, which
// decides the error a call missing both keys gets.
enum class FirstKey { Event, Character };

// With both keys missing, FirstKey::Event reports "eventId" and FirstKey::Character reports
// "characterId". The remaining arguments are read in the same order for both, after the keys.
Result<std::string> create_perspective(CommandContext& ctx, FirstKey first) {
    std::string event_id, character_id;
    if (first == FirstKey::Event) {
        event_id = TRY(ctx.args.text("eventId"));
        character_id = TRY(ctx.args.text("characterId"));
    } else {
        character_id = TRY(ctx.args.text("characterId"));
        event_id = TRY(ctx.args.text("eventId"));
    }
    auto level = TRY(ctx.args.text("awarenessLevel"));
    auto notes = TRY(ctx.args.optional_text("perspectiveNotes"));
    auto learned_at = TRY(ctx.args.optional_i32("learnedAtOrder"));
    auto id = TRY(with_db(ctx, [&](auto& conn) {
        // The operation takes the character before the event, whichever was read first. Both are
        // strings, so swapping them would still compile.
        return ops::create_character_event_perspective(conn, character_id, event_id, level, notes, learned_at);
    }));
    return app::json_text(id);
}

// The character and the event together name the perspective to change; the id returned on creation
// is not used here.
Result<std::string> update_character_perspective(CommandContext& ctx) {
    auto character_id = TRY(ctx.args.text("characterId"));
    auto event_id = TRY(ctx.args.text("eventId"));
    auto level = TRY(ctx.args.text("awarenessLevel"));
    auto notes = TRY(ctx.args.optional_text("perspectiveNotes"));
    auto learned_at = TRY(ctx.args.optional_i32("learnedAtOrder"));
    return write_db(ctx, [&](auto& conn) {
        return ops::update_character_event_perspective(conn, character_id, event_id, level, notes, learned_at);
    });
}

// The event is read first, which decides the error when both keys are missing, but the operation
// takes the character first.
Result<std::string> remove_character_from_event(CommandContext& ctx) {
    auto event_id = TRY(ctx.args.text("eventId"));
    auto character_id = TRY(ctx.args.text("characterId"));
    return write_db(ctx,
                    [&](auto& conn) { return ops::delete_character_event_perspective(conn, character_id, event_id); });
}

} // namespace

void register_timeline_commands(app::CommandRegistry& registry) {
    registry.add("create_timeline_event", create_timeline_event);
    registry.add("get_timeline_events", read_by_key("bookId", ops::get_timeline_events));
    registry.add("update_timeline_event", update_timeline_event);
    registry.add("delete_timeline_event", write_by_key("id", ops::delete_timeline_event));
    // The lambda fixes the key order, since a handler receives only the context.
    registry.add("add_character_to_event",
                 [](CommandContext& ctx) { return create_perspective(ctx, FirstKey::Event); });
    registry.add("create_character_perspective",
                 [](CommandContext& ctx) { return create_perspective(ctx, FirstKey::Character); });
    registry.add("update_character_perspective", update_character_perspective);
    registry.add("remove_character_from_event", remove_character_from_event);
    registry.add("get_event_characters", read_by_key("eventId", ops::get_event_characters));
    registry.add("get_character_timeline", read_by_key("characterId", ops::get_character_timeline));
    registry.add("get_story_context", read_by_key("bookId", ops::get_story_context));
}

} // namespace velmora::manuscript
