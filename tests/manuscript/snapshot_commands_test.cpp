#include "fixture.hpp"

#include "manuscript/snapshot_time.hpp"

using namespace velmora;
using velmora::testing::ManuscriptTest;

namespace {

using SnapshotCommands = ManuscriptTest;

TEST(SnapshotTime, ReadsTheDatabaseTimeAsTheStartOfItsSecond) {
    EXPECT_EQ(manuscript::database_time_to_ms("2025-03-01 10:00:05"), 1'740'823'205'000);
    EXPECT_EQ(manuscript::database_time_to_ms("1970-01-01 00:00:00"), 0);
    EXPECT_EQ(manuscript::database_time_to_ms("2024-02-29 23:59:59"), 1'709'251'199'000);
    for (const char* bad : {"", "2025-02-30 00:00:00", "2025-03-01T10:00:05", "2025-03-01 24:00:00",
                            "2025-03-01 10:00:05.123", "2025-3-01 10:00:05", "2025-03-01 10:0a:05"}) {
        auto ms = manuscript::database_time_to_ms(bad);
        ASSERT_FALSE(ms) << bad;
        EXPECT_EQ(ms.error().message, std::string("Invalid snapshot time: ") + bad);
    }
}

TEST_F(SnapshotCommands, CreateListAndDelete) {
    auto book = new_book();
    EXPECT_TRUE(ok("get_project_snapshots", {{"bookId", book}}).empty());
    auto first = ok("create_project_snapshot", {{"bookId", book}}).get<std::string>();
    exec("UPDATE project_snapshots SET created_at = '2020-01-01 00:00:00' WHERE id = ?1", first);
    auto second = ok("create_project_snapshot", {{"bookId", book}, {"description", "Draft 2"}}).get<std::string>();
    auto list = ok("get_project_snapshots", {{"bookId", book}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], second);
    EXPECT_EQ(list[0]["description"], "Draft 2");
    EXPECT_EQ(list[1].dump(), R"({"id":")" + first + R"(","book_id":")" + book +
                                  R"(","description":null,"created_at":"2020-01-01 00:00:00"})");
    ok("delete_project_snapshot", {{"id", first}});
    ok("delete_project_snapshot", {{"id", first}});
    EXPECT_EQ(ok("get_project_snapshots", {{"bookId", book}}).size(), 1u);
    EXPECT_EQ(error("create_project_snapshot", {{"bookId", new_uuid_v4()}}), "Query returned no rows");
}

// Rows are switched by their write time against the snapshot's second: 10:00:05 is 1740823205000 ms.
TEST_F(SnapshotCommands, RestoreRewindsTheBookAndSwitchesItsRowsByWriteTime) {
    auto book = new_book("Before");
    auto other = new_book("Other");
    auto kept = new_node(book, "chapter", "Kept");
    auto mira = ok("create_character", {{"bookId", book}, {"title", "Mira"}}).get<std::string>();
    auto event = ok("create_timeline_event", {{"bookId", book}, {"title", "E"}}).get<std::string>();
    ok("add_character_to_event", {{"eventId", event}, {"characterId", mira}, {"awarenessLevel", "present"}});
    now_ms = 1'740'823'205'000;
    ok("update_node_content", {{"nodeId", kept}, {"content", "<p>old text</p>"}});
    auto at_five = ok("create_project_snapshot", {{"bookId", book}}).get<std::string>();
    exec("UPDATE project_snapshots SET created_at = '2025-03-01 10:00:05' WHERE id = ?1", at_five);

    now_ms = 1'740'823'205'001;
    auto later = new_node(book, "chapter", "Later");
    ok("update_node_content", {{"nodeId", later}, {"content", "<p>later text</p>"}});
    auto elsewhere = new_node(other, "chapter", "Elsewhere");
    ok("update_node_content", {{"nodeId", elsewhere}, {"content", "<p>other book</p>"}});
    ok("update_book_metadata", {{"bookId", book}, {"title", "After"}});
    auto at_six = ok("create_project_snapshot", {{"bookId", book}}).get<std::string>();
    exec("UPDATE project_snapshots SET created_at = '2025-03-01 10:00:06' WHERE id = ?1", at_six);

    auto active = [&](const std::string& node) {
        auto rows = rows_of(node);
        EXPECT_EQ(rows.size(), 1u) << node;
        return !rows.empty() && rows[0].active;
    };
    for (int round = 0; round < 2; ++round) {
        ok("restore_project_snapshot", {{"snapshotId", at_five}});
        EXPECT_EQ(ok("get_books")[0]["title"], "Before");
        EXPECT_TRUE(ok("get_node", {{"nodeId", later}}).is_null());
        EXPECT_TRUE(active(kept));
        EXPECT_FALSE(active(later));
        EXPECT_TRUE(active(elsewhere));
        // Perspectives of characters and events that exist again are kept.
        EXPECT_EQ(ok("get_event_characters", {{"eventId", event}}).size(), 1u);
    }

    ok("restore_project_snapshot", {{"snapshotId", at_six}});
    EXPECT_FALSE(ok("get_node", {{"nodeId", later}}).is_null());
    EXPECT_TRUE(active(later));
    EXPECT_EQ(ok("search_vector_store", {{"bookId", book}, {"query", "later text"}, {"limit", 1}}),
              json::ordered::array({"later text"}));
}

TEST_F(SnapshotCommands, RestoreFailuresChangeNothing) {
    auto book = new_book("Before");
    auto snapshot = ok("create_project_snapshot", {{"bookId", book}}).get<std::string>();
    ok("update_book_metadata", {{"bookId", book}, {"title", "After"}});
    EXPECT_EQ(error("restore_project_snapshot", {{"snapshotId", new_uuid_v4()}}), "Query returned no rows");
    exec("UPDATE project_snapshots SET created_at = 'yesterday' WHERE id = ?1", snapshot);
    EXPECT_EQ(error("restore_project_snapshot", {{"snapshotId", snapshot}}), "Invalid snapshot time: yesterday");
    exec("UPDATE project_snapshots SET created_at = '2025-03-01 10:00:05', data_blob = '{' WHERE id = ?1", snapshot);
    EXPECT_FALSE(call("restore_project_snapshot", {{"snapshotId", snapshot}}).ok);
    EXPECT_EQ(ok("get_books")[0]["title"], "After");
}

} // namespace
