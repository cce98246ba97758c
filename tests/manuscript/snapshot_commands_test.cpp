/*
 * Creates, lists, deletes and restores project snapshots, and checks that a restore brings the
 * search index along with the tables. The main test takes two snapshots of one book in different
 * states and moves between them, comparing index rows and search results each time. Rows are
 * looked up by node id, so the checks also depend on restored nodes getting their old ids back.
 * Another book and a research card act as controls that a restore must leave alone.
 */
#include "fixture.hpp"

using namespace velmora;
using velmora::testing::ManuscriptTest;

namespace {

using SnapshotCommands = ManuscriptTest;

TEST_F(SnapshotCommands, CreateListAndDelete) {
    auto book = new_book();
    EXPECT_TRUE(ok("get_project_snapshots", {{"bookId", book}}).empty());
    auto first = ok("create_project_snapshot", {{"bookId", book}}).get<std::string>();
    // Moving the first snapshot into the past fixes the order of the list. Two snapshots made
    // within the same second could otherwise carry equal timestamps.
    exec("UPDATE project_snapshots SET created_at = '2020-01-01 00:00:00' WHERE id = ?1", first);
    auto second = ok("create_project_snapshot", {{"bookId", book}, {"description", "Draft 2"}}).get<std::string>();
    auto list = ok("get_project_snapshots", {{"bookId", book}});
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["id"], second);
    EXPECT_EQ(list[0]["description"], "Draft 2");
    // Comparing the dumped text also fixes the order of the keys, and shows that a description
    // left out is listed as null.
    EXPECT_EQ(list[1].dump(), R"({"id":")" + first + R"(","book_id":")" + book +
                                  R"(","description":null,"created_at":"2020-01-01 00:00:00"})");
    ok("delete_project_snapshot", {{"id", first}});
    // Deleting an id that is already gone succeeds, so a repeated request does no harm.
    ok("delete_project_snapshot", {{"id", first}});
    EXPECT_EQ(ok("get_project_snapshots", {{"bookId", book}}).size(), 1u);
    EXPECT_EQ(error("create_project_snapshot", {{"bookId", new_uuid_v4()}}), "Query returned no rows");
}

// After a restore the book's rows describe the restored book: rebuilt from the restored texts, none
// for nodes that exist no more, other books and research cards untouched.
TEST_F(SnapshotCommands, RestoreRebuildsTheBooksRowsFromTheRestoredText) {
    auto book = new_book("Before");
    auto other = new_book("Other");
    auto kept = new_node(book, "chapter", "Kept");
    auto mira = ok("create_character", {{"bookId", book}, {"title", "Mira"}}).get<std::string>();
    auto event = ok("create_timeline_event", {{"bookId", book}, {"title", "E"}}).get<std::string>();
    // This link between a character and an event has to survive the restore, although both of its
    // ends are restored too.
    ok("add_character_to_event", {{"eventId", event}, {"characterId", mira}, {"awarenessLevel", "present"}});
    ok("update_node_content", {{"nodeId", kept}, {"content", "<p>old text</p>"}});
    ok("update_character_profile", {{"nodeId", mira}, {"goals", "find the map"}});
    // The first snapshot holds the title "Before", "old text" and the goal "find the map". All
    // that follows up to the second snapshot must be undone by restoring it.
    auto first = ok("create_project_snapshot", {{"bookId", book}}).get<std::string>();

    ok("update_node_content", {{"nodeId", kept}, {"content", "<p>new text</p>"}});
    ok("update_character_profile", {{"nodeId", mira}, {"goals", "burn the map"}});
    auto later = new_node(book, "chapter", "Later");
    ok("update_node_content", {{"nodeId", later}, {"content", "<p>later text</p>"}});
    auto elsewhere = new_node(other, "chapter", "Elsewhere");
    ok("update_node_content", {{"nodeId", elsewhere}, {"content", "<p>other book</p>"}});
    ok("update_book_metadata", {{"bookId", book}, {"title", "After"}});
    // The second snapshot holds "After", "new text" and the extra chapter, so restoring it later
    // has to bring back a node that the first one removes.
    auto second = ok("create_project_snapshot", {{"bookId", book}}).get<std::string>();
    // A canon card's rows live under the card's id and are not part of a snapshot.
    auto card = new_uuid_v4();
    exec("INSERT INTO research_cards (id, project_id, title, query, content, status) "
         "VALUES (?1, ?2, 'Card', 'q', 'card text', 'canon')",
         card, book);
    // The card was inserted by SQL and has no index rows yet; this call creates them, so that the
    // restores have something to preserve.
    ok("reindex_project_vectors", {{"bookId", book}});

    // Collects the texts of a node's rows in order and requires each row to be active. Comparing
    // the whole list catches leftover and doubled rows as well as wrong text.
    auto texts = [&](const std::string& node) {
        std::vector<std::string> out;
        for (const auto& row : rows_of(node)) {
            EXPECT_TRUE(row.active) << row.text;
            out.push_back(row.text);
        }
        return out;
    };
    using Texts = std::vector<std::string>;
    // The second round restores onto a book that is already in that state. Rows added without
    // removing the earlier ones would show up as two equal texts.
    for (int round = 0; round < 2; ++round) {
        ok("restore_project_snapshot", {{"snapshotId", first}});
        EXPECT_EQ(ok("get_books")[0]["title"], "Before");
        // A node that does not exist is answered with null, not with an error.
        EXPECT_TRUE(ok("get_node", {{"nodeId", later}}).is_null());
        EXPECT_EQ(texts(kept), Texts{"old text"});
        // A character is indexed by a text built from its title and profile fields, so this row
        // proves that the profile was restored before the index was rebuilt.
        EXPECT_EQ(texts(mira), Texts{"Character: Mira\n\nGoals: find the map\n\n"});
        EXPECT_TRUE(texts(later).empty());
        EXPECT_EQ(texts(elsewhere), Texts{"other book"});
        EXPECT_EQ(texts(card), Texts{"card text"});
        EXPECT_EQ(ok("search_vector_store", {{"bookId", book}, {"query", "old text"}, {"limit", 1}}),
                  json::ordered::array({"old text"}));
        // Perspectives of characters and events that exist again are kept.
        EXPECT_EQ(ok("get_event_characters", {{"eventId", event}}).size(), 1u);
    }

    // Going forward again recreates the later chapter under the id it had before, which is why the
    // same variable still finds its row.
    ok("restore_project_snapshot", {{"snapshotId", second}});
    EXPECT_EQ(texts(kept), Texts{"new text"});
    EXPECT_EQ(texts(later), Texts{"later text"});
    EXPECT_EQ(ok("search_vector_store", {{"bookId", book}, {"query", "later text"}, {"limit", 1}}),
              json::ordered::array({"later text"}));
    // Once the restores have answered, no entry may remain in index_pending.
    with_conn([](database::Connection& conn) {
        EXPECT_EQ(conn.query_one<std::int64_t>("SELECT count(*) FROM index_pending",
                                               [](const database::Row& row) { return row.i64(0); }),
                  0);
    });
}

TEST_F(SnapshotCommands, RestoreFailuresChangeNothing) {
    auto book = new_book("Before");
    auto snapshot = ok("create_project_snapshot", {{"bookId", book}}).get<std::string>();
    ok("update_book_metadata", {{"bookId", book}, {"title", "After"}});
    // The snapshot holds "Before" and the book is now called "After", so a restore that was
    // applied in part could show in the title read at the end.
    EXPECT_EQ(error("restore_project_snapshot", {{"snapshotId", new_uuid_v4()}}), "Query returned no rows");
    // A lone "{" is not complete JSON, so this restore finds its snapshot but fails on reading the
    // data. The test asks just for a failure, not for a certain message.
    exec("UPDATE project_snapshots SET data_blob = '{' WHERE id = ?1", snapshot);
    EXPECT_FALSE(call("restore_project_snapshot", {{"snapshotId", snapshot}}).ok);
    EXPECT_EQ(ok("get_books")[0]["title"], "After");
}

} // namespace
