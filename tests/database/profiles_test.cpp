/*
 * Checks how character and setting profiles are read, updated and created beside their nodes. Each
 * test starts from a fixture that holds one book and one character node with no profile row, calls
 * the operations on the shared connection, and compares the records read back or raw row counts.
 * Two tests go further: one captures stderr to examine the debug log, and one installs triggers
 * that make profile inserts fail, to see that the node goes as well.
 */
#include "database/profiles.hpp"

#include "common/log.hpp"
#include "test_db.hpp"

namespace velmora::database::testing {
namespace {

using namespace operations;

class ProfilesTest : public TestDb {
protected:
    // Members are initialised in the order of their declaration, so the book id exists before the
    // node below needs it.
    std::string book = add_book();
    std::string hero = add_node(book, std::nullopt, 0, "Hero", "character");
};

TEST_F(ProfilesTest, MissingProfilesReadAsNone) {
    EXPECT_EQ(value(get_character_profile(conn, hero)), std::nullopt);
    EXPECT_EQ(value(get_setting_profile(conn, hero)), std::nullopt);
    exec("INSERT INTO setting_profiles (node_id, setting_type, details) VALUES ('" + hero + "', 'city', 'big')");
    EXPECT_EQ(value(get_setting_profile(conn, hero)), (SettingProfile{hero, "city", "big"}));
}

TEST_F(ProfilesTest, UpdateWritesOnlyTheGivenFields) {
    // No field: the row is made, all empty.
    ok(update_character_profile(conn, CharacterProfile{hero}));
    EXPECT_EQ(value(get_character_profile(conn, hero)), CharacterProfile{hero});

    // The three updates build on one another. If an unset field were written as NULL, the image
    // update would wipe "calm" and "tall", and the goals update after it would wipe the image; the
    // comparison at the end would show either.
    CharacterProfile texts{hero, "win", "calm", "tall", "Ann", "Bob", std::nullopt, std::nullopt};
    ok(update_character_profile(conn, texts));
    CharacterProfile image_only{hero};
    image_only.image_data = Bytes{137, 80, 78, 71};
    image_only.image_metadata = R"({"style":"ink"})";
    ok(update_character_profile(conn, image_only));
    // An empty text is stored as empty text, not as "nothing".
    CharacterProfile empty_goals{hero, ""};
    ok(update_character_profile(conn, empty_goals));

    EXPECT_EQ(value(get_character_profile(conn, hero)),
              (CharacterProfile{hero, "", "calm", "tall", "Ann", "Bob", Bytes{137, 80, 78, 71}, R"({"style":"ink"})"}));
    // Looks at the column itself, past the reader: goals must be an empty text in SQL, not a NULL
    // that the reader turned into one.
    EXPECT_EQ(count("SELECT COUNT(*) FROM character_profiles WHERE goals IS NOT NULL AND goals = ''"), 1);
}

TEST_F(ProfilesTest, UpdateOfAnUnknownNodeFailsAndLeavesNoRow) {
    EXPECT_EQ(error_of(update_character_profile(conn, CharacterProfile{"no-such-node", "x"})),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM character_profiles"), 0);
}

TEST_F(ProfilesTest, DebugLogNamesTheImageButNeverHoldsItsBytes) {
    log::init_with_filter("debug");
    ::testing::internal::CaptureStderr();
    CharacterProfile update{hero, "say \"hi\"\n\\"};
    update.image_data = Bytes{201, 202, 203};
    // The result is kept and checked further down, once the capture has ended and the filter has
    // been set again, so a failed update cannot cut that clean-up short.
    auto result = update_character_profile(conn, update);
    std::fflush(stderr);
    auto logged = ::testing::internal::GetCapturedStderr();
    log::init_with_filter("");
    ok(std::move(result));

    // Goals are logged quoted and escaped, with the newline as a backslash and an n, so the entry
    // stays on one line. The image shows up as Some, without its content.
    EXPECT_NE(logged.find("DB Update Character - ID: " + hero +
                          R"(, Goals: Some("say \"hi\"\n\\"), Pers: None, App: None, Allies: None, Enemies: None, )"
                          "Image: Some, Metadata: None"),
              std::string::npos)
        << logged;
    // The statement names the columns of the two given fields after updated_at and none of the
    // five unset ones, with ? in place of the values.
    EXPECT_NE(logged.find("EXECUTING QUERY: UPDATE character_profiles SET updated_at = CURRENT_TIMESTAMP, goals = ?, "
                          "image_data = ? WHERE node_id = ?"),
              std::string::npos)
        << logged;
    // The log holds random ids, so look for the bytes as a list would print them, not for a lone number.
    for (const char* bytes : {"201, 202, 203", "201,202,203", "[201", "c9cacb", "c9 ca cb"})
        EXPECT_EQ(logged.find(bytes), std::string::npos) << bytes << " in " << logged;
}

TEST_F(ProfilesTest, NewEntriesComeWithTheirProfilesAfterTheLastOfTheirType) {
    // The chapter sits at 7, so an index counted across types would give Ann 8 instead of 1.
    add_node(book, std::nullopt, 7, "Chapter");
    auto first = value(create_character_with_profile(conn, book, "Ann"));
    auto second = value(create_character_with_profile(conn, book, "Bob"));
    auto node = value(get_node(conn, second));
    EXPECT_EQ(node->type, "character");
    EXPECT_EQ(node->parent_id, std::nullopt);
    EXPECT_EQ(node->order_index, 2); // after the hero at 0 and Ann at 1; chapters do not count
    EXPECT_EQ(value(get_character_profile(conn, first)), CharacterProfile{first});

    auto city = value(create_setting_with_profile(conn, book, "City", std::string("urban")));
    EXPECT_EQ(value(get_node(conn, city))->order_index, 0);
    EXPECT_EQ(value(get_setting_profile(conn, city)), (SettingProfile{city, "urban", std::nullopt}));
}

TEST_F(ProfilesTest, NoEntryIsLeftWithoutItsProfile) {
    // RAISE(ABORT) undoes just the failing statement, so a node that the same call had already
    // inserted would stay unless the call takes it back. The equal node counts below show that it
    // does.
    exec("CREATE TRIGGER no_profiles BEFORE INSERT ON character_profiles BEGIN SELECT RAISE(ABORT, 'full'); END");
    exec("CREATE TRIGGER no_settings BEFORE INSERT ON setting_profiles BEGIN SELECT RAISE(ABORT, 'full'); END");
    auto nodes = count("SELECT COUNT(*) FROM nodes");
    EXPECT_EQ(error_of(create_character_with_profile(conn, book, "Ann")), "full");
    EXPECT_EQ(error_of(create_setting_with_profile(conn, book, "City", std::nullopt)), "full");
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), nodes);
    // The triggers are still in place, so a foreign key message instead of "full" shows that the
    // call stopped at the node and never reached the profile.
    EXPECT_EQ(error_of(create_character_with_profile(conn, "no-book", "Ann")), "FOREIGN KEY constraint failed");
}

} // namespace
} // namespace velmora::database::testing
