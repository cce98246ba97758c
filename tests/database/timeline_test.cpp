/*
 * Tests timeline events and the perspectives that link characters to them, read from both sides:
 * the events of a character and the characters of an event. The fixture helpers wrap the create
 * operations and throw on failure, so a test calls the operation directly where it expects an
 * error. A perspective needs an existing character and event, which are therefore created first.
 */
#include "database/timeline.hpp"

#include "test_db.hpp"

namespace velmora::database::testing {
namespace {

using namespace operations;

class TimelineTest : public TestDb {
protected:
    std::string book = add_book();

    std::string event(const std::string& title, std::int32_t order_index, const std::string& in_book) {
        return value(create_timeline_event(conn, in_book, title, std::nullopt, order_index));
    }
    std::string character(const std::string& title) { return add_node(book, std::nullopt, 0, title, "character"); }
    // Leaving out learned_at stores no learning position for the character.
    void perspective(const std::string& who, const std::string& what, const std::string& level,
                     std::optional<std::int32_t> learned_at = std::nullopt) {
        value(create_character_event_perspective(conn, who, what, level, std::nullopt, learned_at));
    }
    // A template because events and character timeline entries are both lists whose items have a
    // title.
    template<class List>
    static std::vector<std::string> titles(const List& list) {
        std::vector<std::string> out;
        for (auto& item : list)
            out.push_back(item.title);
        return out;
    }
};

TEST_F(TimelineTest, EmptyAndUnknownIdsGiveEmptyLists) {
    EXPECT_TRUE(value(get_timeline_events(conn, book)).empty());
    EXPECT_TRUE(value(get_timeline_events(conn, "no-book")).empty());
    EXPECT_TRUE(value(get_event_characters(conn, event("E", 0, book))).empty());
    EXPECT_TRUE(value(get_character_timeline(conn, character("Nobody"))).empty());
    EXPECT_EQ(error_of(create_timeline_event(conn, "no-book", "E", std::nullopt, 0)), "FOREIGN KEY constraint failed");
}

TEST_F(TimelineTest, EventsByOrderIndexThenInsertion) {
    // Created first but with the highest index, so it must come last. Second and First share index
    // 1 and keep their insertion order, which sorting by title would reverse.
    auto dated = value(create_timeline_event(conn, book, "Dawn", std::string("Year 1"), 5));
    event("Second", 1, book);
    event("First", 1, book);
    event("Zero", 0, book);
    event("Elsewhere", 0, add_book());
    auto events = value(get_timeline_events(conn, book));
    EXPECT_EQ(titles(events), (std::vector<std::string>{"Zero", "Second", "First", "Dawn"}));
    EXPECT_EQ(events.back(), (TimelineEvent{dated, book, "Dawn", std::nullopt, "Year 1", 5}));
    EXPECT_EQ(events[1].date, std::nullopt);
}

TEST_F(TimelineTest, CharacterTimelineFollowsWhenTheCharacterLearned) {
    auto ann = character("Ann");
    auto battle = event("Battle", 5, book);
    auto feast = event("Feast", 3, book);
    auto secret = event("Secret", 4, book);
    auto rumour = event("Rumour", 0, add_book());
    // The expected order fits the keys 1, 3 and 9: Battle uses its learned position 1 instead of
    // its index 5, Feast has none and falls back to its index 3, and Rumour uses 9 despite index
    // 0. Secret is left out because the character is unaware of it.
    perspective(ann, battle, "learned_about", 1);
    perspective(ann, feast, "present");
    perspective(ann, secret, "unaware");
    // A link across books is refused now; one stored by an older version still counts.
    EXPECT_EQ(error_of(create_character_event_perspective(conn, ann, rumour, "overheard", std::nullopt, 9)),
              "Validation Error: the character and the event belong to different books");
    // Raw SQL goes around the book check of the create operation; both ids exist, so the foreign
    // keys still hold.
    exec("INSERT INTO character_event_perspectives (id, character_id, event_id, awareness_level, learned_at_order) "
         "VALUES ('old', '" +
         ann + "', '" + rumour + "', 'overheard', 9)");
    EXPECT_EQ(titles(value(get_character_timeline(conn, ann))),
              (std::vector<std::string>{"Battle", "Feast", "Rumour"}));

    // Deleting the event or the character takes the perspectives along.
    exec("DELETE FROM timeline_events WHERE id = '" + battle + "'");
    EXPECT_EQ(titles(value(get_character_timeline(conn, ann))), (std::vector<std::string>{"Feast", "Rumour"}));
    exec("DELETE FROM nodes WHERE id = '" + ann + "'");
    // Counts the table directly, since the link to Secret never shows in the character timeline.
    EXPECT_EQ(count("SELECT COUNT(*) FROM character_event_perspectives"), 0);
}

TEST_F(TimelineTest, EventCharactersByTitleInByteOrder) {
    auto duel = event("Duel", 0, book);
    auto anna = character("anna"), zed = character("Zed");
    value(create_character_event_perspective(conn, anna, duel, "present", std::string("saw it"), std::nullopt));
    // An unaware character is still listed for the event, although such an event is left out of
    // the character's own timeline.
    perspective(zed, duel, "unaware");
    auto characters = value(get_event_characters(conn, duel));
    ASSERT_EQ(characters.size(), 2u);
    // Zed comes before anna because capital letters sort first in byte order.
    EXPECT_EQ(characters[0], (EventCharacter{zed, "Zed", "unaware", std::nullopt}));
    EXPECT_EQ(characters[1], (EventCharacter{anna, "anna", "present", "saw it"}));
}

TEST_F(TimelineTest, ASecondPerspectiveOnTheSameEventIsRefused) {
    auto ann = character("Ann");
    auto duel = event("Duel", 0, book);
    perspective(ann, duel, "present", 2);
    EXPECT_EQ(error_of(create_character_event_perspective(conn, ann, duel, "unaware", std::nullopt, std::nullopt)),
              "UNIQUE constraint failed: character_event_perspectives.character_id, "
              "character_event_perspectives.event_id");
    // The refused call must not overwrite the stored level.
    EXPECT_EQ(value(get_event_characters(conn, duel)).at(0).awareness_level, "present");
    // An unknown event is reported by the foreign key, not by the message about different books.
    EXPECT_EQ(error_of(create_character_event_perspective(conn, ann, "no-event", "present", {}, {})),
              "FOREIGN KEY constraint failed");
}

} // namespace
} // namespace velmora::database::testing
