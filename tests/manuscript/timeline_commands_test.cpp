/*
 * Exercises timeline events, the perspectives that link characters to them, and the story context
 * that gathers both. Events are listed by order_index, and a new one goes behind the highest index
 * in its book. A perspective decides whether and where an event appears in a character's own
 * timeline, so the tests change perspectives and then read that timeline again. Some order_index
 * values are set by SQL to leave gaps that tell an index apart from a count or a list position.
 */
#include "fixture.hpp"

using namespace velmora;
using velmora::testing::ManuscriptTest;

namespace {

using TimelineCommands = ManuscriptTest;

// Keeps the order of the events, so comparing the result checks the sorting too.
std::vector<std::string> titles(const json::ordered& events) {
    std::vector<std::string> out;
    for (const auto& e : events)
        out.push_back(e["title"]);
    return out;
}

TEST_F(TimelineCommands, EventsGoAfterTheLastAndEditsRewriteEveryField) {
    auto book = new_book();
    auto event = [&](const std::string& title) {
        return ok("create_timeline_event", {{"bookId", book}, {"title", title}}).get<std::string>();
    };
    auto a = event("A");
    auto b = event("B");
    auto c = event("C");
    // Numbering starts at 0, so the third event has index 2.
    EXPECT_EQ(ok("get_timeline_events", {{"bookId", book}})[2]["order_index"], 2);
    // With C moved to 7 the next event gets 8. Counting the three existing events would give 3 and
    // place D in front of C.
    exec("UPDATE timeline_events SET order_index = 7 WHERE id = ?1", c);
    auto d = event("D");
    auto events = ok("get_timeline_events", {{"bookId", book}});
    EXPECT_EQ(events[3]["order_index"], 8);
    EXPECT_TRUE(events[3]["date"].is_null());
    EXPECT_TRUE(events[3]["description"].is_null());
    ok("delete_timeline_event", {{"id", c}});
    ok("delete_timeline_event", {{"id", d}});
    // With C and D deleted the highest index left is 1, so E gets 2: an index is taken from the
    // events that exist now and can be used again.
    event("E");
    EXPECT_EQ(ok("get_timeline_events", {{"bookId", book}})[2]["order_index"], 2);

    ok("update_timeline_event", {{"id", a}, {"title", "A2"}, {"description", "<p>d</p>"}, {"date", "1066"}});
    ok("update_timeline_event", {{"id", b}, {"title", "B2"}});
    events = ok("get_timeline_events", {{"bookId", book}});
    EXPECT_EQ(events[0].dump(), R"({"id":")" + a + R"(","book_id":")" + book +
                                    R"(","title":"A2","description":"<p>d</p>","date":"1066","order_index":0})");
    EXPECT_TRUE(events[1]["date"].is_null());
    EXPECT_EQ(error("create_timeline_event", {{"bookId", new_uuid_v4()}, {"title", "x"}}),
              "FOREIGN KEY constraint failed");
    // Editing an unknown id changes nothing and answers null, unlike creating an event for an
    // unknown book.
    EXPECT_TRUE(ok("update_timeline_event", {{"id", new_uuid_v4()}, {"title", "x"}}).is_null());
}

TEST_F(TimelineCommands, PerspectivesDecideACharactersTimeline) {
    auto book = new_book();
    auto mira = ok("create_character", {{"bookId", book}, {"title", "mira"}}).get<std::string>();
    auto tom = ok("create_character", {{"bookId", book}, {"title", "Tom"}}).get<std::string>();
    std::vector<std::string> events;
    for (const char* title : {"A", "B", "C"})
        events.push_back(ok("create_timeline_event", {{"bookId", book}, {"title", title}}).get<std::string>());
    // The events now stand at 0, 5 and 9, which leaves room for a learned order between two of
    // them.
    exec("UPDATE timeline_events SET order_index = 5 WHERE id = ?1", events[1]);
    exec("UPDATE timeline_events SET order_index = 9 WHERE id = ?1", events[2]);
    // Returns the raw answer so that callers can check failures too. learnedAtOrder is left out of
    // the arguments altogether unless a value is given.
    auto link = [&](const std::string& command, const std::string& character, const std::string& event,
                    const std::string& level, std::optional<int> learned = std::nullopt) {
        json::ordered args = {{"eventId", event}, {"characterId", character}, {"awarenessLevel", level}};
        if (learned)
            args["learnedAtOrder"] = *learned;
        return call(command, args);
    };
    EXPECT_TRUE(link("add_character_to_event", mira, events[1], "present").ok);
    EXPECT_TRUE(link("create_character_perspective", mira, events[2], "learned_about", 1).ok);
    EXPECT_TRUE(link("add_character_to_event", mira, events[0], "unaware").ok);
    EXPECT_TRUE(link("add_character_to_event", tom, events[1], "").ok);
    // B counts at its own index 5. C stands at 9, but mira learned about it at 1, so it moves
    // ahead of B. She is unaware of A, so A is left out.
    EXPECT_EQ(titles(ok("get_character_timeline", {{"characterId", mira}})), (std::vector<std::string>{"C", "B"}));
    EXPECT_EQ(titles(ok("get_character_timeline", {{"characterId", tom}})), (std::vector<std::string>{"B"}));

    // The pair was first linked by add_character_to_event, and creating it again with the other
    // command collides. Both commands write the same links, one for each character and event.
    auto again = link("create_character_perspective", mira, events[1], "present");
    EXPECT_FALSE(again.ok);
    // Searches within the message because SQLite adds the column names to it.
    EXPECT_NE(again.error().find("UNIQUE constraint failed"), std::string::npos) << again.error();
    EXPECT_EQ(link("add_character_to_event", mira, new_uuid_v4(), "present").error(), "FOREIGN KEY constraint failed");
    auto other = new_book("Other");
    auto stranger = ok("create_character", {{"bookId", other}, {"title", "Stranger"}}).get<std::string>();
    auto elsewhere = ok("create_timeline_event", {{"bookId", other}, {"title", "Elsewhere"}}).get<std::string>();
    const std::string foreign = "Validation Error: the character and the event belong to different books";
    // The mismatch is refused both ways round: a foreign character with this book's event, and
    // this book's character with a foreign event. Foreign keys alone would accept either, since
    // all the ids exist.
    EXPECT_EQ(link("add_character_to_event", stranger, events[1], "present").error(), foreign);
    EXPECT_EQ(link("create_character_perspective", mira, elsewhere, "present").error(), foreign);
    EXPECT_TRUE(ok("get_character_timeline", {{"characterId", stranger}}).empty());

    // Capital letters sort first in the event's character list.
    auto cast = ok("get_event_characters", {{"eventId", events[1]}});
    ASSERT_EQ(cast.size(), 2u);
    EXPECT_EQ(cast[0].dump(), R"({"character_id":")" + tom +
                                  R"(","character_name":"Tom","awareness_level":"","perspective_notes":null})");
    EXPECT_EQ(cast[1]["character_name"], "mira");

    // Changing the level to "unaware" takes C out of the timeline again, even though the link
    // itself remains.
    ok("update_character_perspective", {{"characterId", mira}, {"eventId", events[2]}, {"awarenessLevel", "unaware"}});
    EXPECT_EQ(titles(ok("get_character_timeline", {{"characterId", mira}})), (std::vector<std::string>{"B"}));
    // Removing the link a second time succeeds without effect.
    ok("remove_character_from_event", {{"eventId", events[1]}, {"characterId", mira}});
    ok("remove_character_from_event", {{"eventId", events[1]}, {"characterId", mira}});
    EXPECT_TRUE(ok("get_character_timeline", {{"characterId", mira}}).empty());
    // Deleting the event removes the links to it as well, so tom's timeline is empty without a
    // separate call.
    ok("delete_timeline_event", {{"id", events[1]}});
    EXPECT_TRUE(ok("get_event_characters", {{"eventId", events[1]}}).empty());
    EXPECT_TRUE(ok("get_character_timeline", {{"characterId", tom}}).empty());
}

TEST_F(TimelineCommands, StoryContextGathersProfilesAndTimeline) {
    auto book = new_book();
    // A book without data gives three empty arrays, not null and not missing keys.
    EXPECT_EQ(ok("get_story_context", {{"bookId", book}}).dump(), R"({"characters":[],"settings":[],"timeline":[]})");
    auto mira = ok("create_character", {{"bookId", book}, {"title", "Mira"}}).get<std::string>();
    ok("create_setting", {{"bookId", book}, {"title", "Town"}, {"settingType", "City"}});
    ok("create_timeline_event", {{"bookId", book}, {"title", "E"}, {"date", "Day 1"}});
    // A bare node of type character has no profile, as create_character was not used. The context
    // lists profiles, so the count below stays at one.
    new_node(book, "character", "No profile");
    auto context = ok("get_story_context", {{"bookId", book}});
    ASSERT_EQ(context["characters"].size(), 1u);
    EXPECT_EQ(context["characters"][0]["node_id"], mira);
    EXPECT_EQ(context["settings"][0]["setting_type"], "City");
    EXPECT_EQ(context["timeline"][0]["date"], "Day 1");
}

} // namespace
