// What a crash between a database write and its index write leaves, and the repair of the next start.
#include "restart_fixture.hpp"

using namespace velmora;

namespace {

using IndexRepairTest = velmora::testing::RestartTest;

TEST_F(IndexRepairTest, TheNextStartRebuildsWhatACrashLeftAndSweepsWhatOutlivedItsNode) {
    using Rows = std::vector<std::pair<std::string, std::string>>;
    std::string book, chapter, mira, restored, gone, orphan;
    {
        auto run = start();
        run->backend->index_repair().wait();
        book = run->ok("create_book", {{"title", "Book"}});
        chapter = run->ok("create_node", {{"bookId", book}, {"type", "chapter"}, {"title", "C"}, {"orderIndex", 0}});
        mira = run->ok("create_character", {{"bookId", book}, {"title", "Mira"}});
        restored = run->ok("create_node", {{"bookId", book}, {"type", "chapter"}, {"title", "R"}, {"orderIndex", 1}});
        run->ok("update_node_content", {{"nodeId", chapter}, {"content", "<p>first draft</p>"}});
        run->ok("update_node_content", {{"nodeId", restored}, {"content", "<p>snapshot text</p>"}});
        auto snapshot = run->ok("create_project_snapshot", {{"bookId", book}});
        run->ok("update_node_content", {{"nodeId", restored}, {"content", "<p>edited text</p>"}});
        gone = run->ok("create_node", {{"bookId", book}, {"type", "chapter"}, {"title", "G"}, {"orderIndex", 2}});
        run->ok("update_node_content", {{"nodeId", gone}, {"content", "<p>gone text</p>"}});

        // The text of each write is stored, then the index write never happens.
        embedder->set_failure("killed");
        EXPECT_FALSE(run->call("restore_project_snapshot", {{"snapshotId", snapshot}}).ok);
        EXPECT_FALSE(run->call("update_node_content", {{"nodeId", chapter}, {"content", "<p>second draft</p>"}}).ok);
        EXPECT_FALSE(run->call("update_character_profile", {{"nodeId", mira}, {"goals", "the map"}}).ok);
        orphan =
            run->ok("create_node",
                    {{"bookId", book}, {"type", "scene"}, {"title", "O"}, {"orderIndex", 0}, {"parentId", chapter}});
        // A deletion whose database write landed but whose rows were never deleted, and a node left without
        // its parent by an older version.
        auto& store = run->backend->services().vector_store;
        ASSERT_TRUE(store.add_document("left behind", velmora::testing::FakeEmbedder::vector_for("left behind"),
                                       new_uuid_v4(), 0, book));
        ASSERT_TRUE(store.add_document("book gone", velmora::testing::FakeEmbedder::vector_for("book gone"),
                                       new_uuid_v4(), 0, new_uuid_v4()));
        run->exec("PRAGMA foreign_keys = OFF");
        run->exec("UPDATE nodes SET parent_id = ?1 WHERE id = ?2", new_uuid_v4(), orphan);
        run->exec("PRAGMA foreign_keys = ON");
        EXPECT_EQ(run->count("SELECT count(*) FROM index_pending"), 3); // every node the restore brought back
    }

    auto run = start();
    auto repaired = run->backend->index_repair().wait();
    EXPECT_EQ(repaired.nodes_rebuilt, 3);
    EXPECT_EQ(repaired.rows_deleted, 2); // the node and the book left behind
    Rows expected{
        {chapter, "second draft"}, {mira, "Character: Mira\n\nGoals: the map\n\n"}, {restored, "snapshot text"}};
    std::ranges::sort(expected);
    EXPECT_EQ(rows(book), expected);
    EXPECT_EQ(run->count("SELECT count(*) FROM index_pending"), 0);
    // The orphan is back in its book's tree, at the top level.
    EXPECT_EQ(run->count("SELECT count(*) FROM nodes WHERE parent_id IS NULL AND title = 'O'"), 1);
    EXPECT_TRUE(run->call("get_node", {{"nodeId", gone}}).value().is_null());
}

} // namespace

// A rebuilt node's mark is deleted by the next save's commit, not by one of its own: until then the file
// keeps it, and a crash only has the next start index the node again. A mark of text that was not indexed
// survives every later commit.
TEST_F(IndexRepairTest, AMarkLeavesTheFileOnlyWithALaterCommitAfterItsRowsAreWritten) {
    auto marks = [this] {
        // The file as a crash at this point would leave it.
        auto conn = database::Connection::open((dir / database::database_file_name).string());
        EXPECT_TRUE(conn);
        auto ids = conn->query<std::string>("SELECT node_id FROM index_pending",
                                            [](const database::Row& row) { return row.text(0); });
        EXPECT_TRUE(ids);
        auto sorted = ids.value_or(std::vector<std::string>{});
        std::ranges::sort(sorted);
        return sorted;
    };
    auto sorted = [](std::vector<std::string> ids) {
        std::ranges::sort(ids);
        return ids;
    };
    std::string book, first, second, mira;
    {
        auto run = start();
        run->backend->index_repair().wait();
        book = run->ok("create_book", {{"title", "Book"}});
        first = run->ok("create_node", {{"bookId", book}, {"type", "chapter"}, {"title", "A"}, {"orderIndex", 0}});
        second = run->ok("create_node", {{"bookId", book}, {"type", "chapter"}, {"title", "B"}, {"orderIndex", 1}});
        mira = run->ok("create_character", {{"bookId", book}, {"title", "Mira"}});

        run->ok("update_node_content", {{"nodeId", first}, {"content", "<p>alpha</p>"}});
        EXPECT_EQ(marks(), std::vector{first});
        run->ok("update_character_profile", {{"nodeId", mira}, {"goals", "the map"}});
        run->ok("update_node_content", {{"nodeId", second}, {"content", "<p>beta</p>"}});
        EXPECT_EQ(marks(), std::vector{second});

        // Texts stored but never indexed, of a node and a character that were indexed and settled before.
        embedder->set_failure("killed");
        EXPECT_FALSE(run->call("update_node_content", {{"nodeId", second}, {"content", "<p>beta two</p>"}}).ok);
        EXPECT_FALSE(run->call("update_character_profile", {{"nodeId", mira}, {"goals", "the key"}}).ok);
        embedder->set_failure(std::nullopt);
        run->ok("update_node_content", {{"nodeId", first}, {"content", "<p>alpha two</p>"}});
        run->ok("update_node_content", {{"nodeId", first}, {"content", "<p>alpha three</p>"}});
        EXPECT_EQ(marks(), sorted({first, second, mira}));
    } // the program ends: the settled mark of the first chapter goes, the others stay

    EXPECT_EQ(marks(), sorted({second, mira}));
    auto run = start();
    EXPECT_EQ(run->backend->index_repair().wait().nodes_rebuilt, 2);
    std::vector<std::pair<std::string, std::string>> expected{
        {first, "alpha three"}, {second, "beta two"}, {mira, "Character: Mira\n\nGoals: the key\n\n"}};
    std::ranges::sort(expected);
    EXPECT_EQ(rows(book), expected);
    EXPECT_TRUE(marks().empty());
}
