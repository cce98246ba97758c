/*
 * Checks two reads of a book against an in-memory database: the story context, which bundles
 * character profiles, setting profiles and the timeline, and the list of project styles. Each
 * fixture adds one book before the test body runs, and the larger tests add a second book whose
 * rows must stay out of the result. Profiles and fixed timestamps are written with raw SQL through
 * exec, the rest through the operations.
 */
#include "database/story_context.hpp"

#include "database/styles.hpp"
#include "database/timeline.hpp"
#include "test_db.hpp"

namespace velmora::database::testing {
namespace {

using namespace operations;

class StoryContextTest : public TestDb {
protected:
    // Initialised after the TestDb base, so conn is already open when add_book uses it.
    std::string book = add_book();
};

TEST_F(StoryContextTest, EmptyBookGivesThreeEmptyLists) {
    EXPECT_EQ(to_json(value(get_story_context(conn, book))), R"({"characters":[],"settings":[],"timeline":[]})");
    // An unknown book id is not an error; it reads like a book without rows.
    EXPECT_EQ(to_json(value(get_story_context(conn, "no-book"))), R"({"characters":[],"settings":[],"timeline":[]})");
}

TEST_F(StoryContextTest, GathersTheBooksProfilesAndTimeline) {
    auto hero = add_node(book, std::nullopt, 0, "Hero", "character");
    // Has the character type but gets no profile row, so it must not appear among the characters.
    add_node(book, std::nullopt, 1, "No profile", "character");
    auto city = add_node(book, std::nullopt, 2, "City", "setting");
    auto odd = add_node(book, std::nullopt, 3, "Chapter with profile");
    auto stranger = add_node(add_book(), std::nullopt, 0, "Stranger", "character");
    for (const auto& id : {hero, odd, stranger})
        exec("INSERT INTO character_profiles (node_id, goals) VALUES ('" + id + "', 'g')");
    exec("INSERT INTO setting_profiles (node_id, setting_type) VALUES ('" + city + "', 'urban')");
    value(create_timeline_event(conn, book, "Late", std::nullopt, 2));
    value(create_timeline_event(conn, book, "Early", std::nullopt, 1));

    auto context = value(get_story_context(conn, book));
    std::vector<std::string> ids;
    for (auto& profile : context.characters)
        ids.push_back(profile.node_id);
    // Both sides are sorted by id, so the test does not depend on the order in which profiles are
    // returned.
    std::sort(ids.begin(), ids.end());
    auto expected = std::vector<std::string>{hero, odd};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ids, expected); // any node type with a profile, only this book's
    EXPECT_EQ(context.settings, (std::vector<SettingProfile>{{city, "urban", std::nullopt}}));
    EXPECT_EQ(context.timeline, value(get_timeline_events(conn, book)));

    auto text = to_json(context);
    EXPECT_TRUE(text.starts_with(R"({"characters":[{"node_id":")")) << text;
    // The insert sets just goals, so the unset columns must be written as null and not left out.
    EXPECT_NE(text.find(R"("image_data":null,"image_metadata":null})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"(],"settings":[{"node_id":")" + city + R"(","setting_type":"urban","details":null}],)"),
              std::string::npos)
        << text;
}

class StylesTest : public TestDb {
protected:
    std::string book = add_book();
};

TEST_F(StylesTest, NewestFirstAlsoWithinOneSecond) {
    EXPECT_TRUE(value(get_project_styles(conn, book)).empty());
    auto old_style = value(create_project_style(conn, book, "Ink", "ink wash"));
    // There is no WHERE clause, so this must run while Ink is the only style.
    exec("UPDATE project_styles SET created_at = '2020-01-01 00:00:00'");
    auto a = value(create_project_style(conn, book, "Oil", "oil paint"));
    auto b = value(create_project_style(conn, book, "Oil", "thick oil")); // names need not be unique
    value(create_project_style(conn, add_book(), "Other", "x"));
    // With equal timestamps created_at cannot decide, and b must still come before a because it
    // was inserted later.
    exec("UPDATE project_styles SET created_at = '2026-12-17 10:00:00' WHERE id IN ('" + a + "', '" + b + "')");

    auto styles = value(get_project_styles(conn, book));
    ASSERT_EQ(styles.size(), 3u);
    EXPECT_EQ(styles[0].id, b);
    EXPECT_EQ(styles[1].id, a);
    EXPECT_EQ(styles[2], (ProjectStyle{old_style, book, "Ink", "ink wash", "2020-01-01 00:00:00"}));
    EXPECT_EQ(error_of(create_project_style(conn, "no-book", "n", "p")), "FOREIGN KEY constraint failed");
}

} // namespace
} // namespace velmora::database::testing
