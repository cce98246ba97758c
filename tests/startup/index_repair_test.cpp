// What a crash between a database write and its index write leaves, and the repair of the next start.
#include "database/init_db.hpp"
#include "fakes/test_services.hpp"
#include "manuscript/fixture.hpp"
#include "manuscript/index_repair.hpp"
#include "startup/registry.hpp"
#include "startup/setup.hpp"

#include <algorithm>

using namespace velmora;

namespace {

// Starts the program's set-up over one data directory, as a restart would, with a model that can be
// made to fail: a failure after the text is stored is the kill between the text write and the index
// write, seen from the database.
class IndexRepairTest : public ::testing::Test {
protected:
    struct Run {
        std::unique_ptr<startup::Backend> backend;
        std::shared_ptr<app::TaskPool> pool = std::make_shared<app::TaskPool>(2);
        std::unique_ptr<app::Dispatcher> dispatcher;

        velmora::testing::Answer call(const std::string& name, const json::ordered& args) {
            auto promise = std::make_shared<std::promise<velmora::testing::Answer>>();
            auto future = promise->get_future();
            dispatcher->dispatch_or_reject(app::CommandCall{
                name, args.dump(), false, app::Caller::MainPage, [promise](velmora::Result<std::string> answered) {
                    auto [ok, json] = velmora::app::wire_answer(std::move(answered));
                    promise->set_value({ok, std::move(json)});
                }});
            return future.get();
        }
        std::string ok(const std::string& name, const json::ordered& args) {
            auto answer = call(name, args);
            EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
            return answer.ok && answer.value().is_string() ? answer.value().get<std::string>() : std::string();
        }
        template<class... Values>
        void exec(std::string_view sql, const Values&... values) {
            auto guard = backend->services().db.lock();
            ASSERT_TRUE(guard);
            auto done = guard->conn().run(sql, values...);
            EXPECT_TRUE(done) << sql << ": " << done.error().message;
        }
        std::int64_t count(std::string_view sql) {
            auto guard = backend->services().db.lock();
            return guard->conn()
                .query_one<std::int64_t>(sql, [](const database::Row& row) { return row.i64(0); })
                .value_or(-1);
        }
        ~Run() { pool->wait_idle(); }
    };

    void SetUp() override {
        std::filesystem::path base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : ::testing::TempDir();
        dir = base / ("velmora_repair_" + new_uuid_v4());
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // A start of the program: set-up, which starts the repair on its thread, and the command layer.
    std::unique_ptr<Run> start() {
        startup::SetupOptions options;
        options.data_dir = dir;
        options.resource_dir = dir / "resources";
        options.load_embedder = [this](const std::filesystem::path&) -> Result<std::unique_ptr<rag::EmbeddingService>> {
            auto fake = std::make_unique<velmora::testing::FakeEmbedder>();
            embedder = fake.get();
            return std::unique_ptr<rag::EmbeddingService>(std::move(fake));
        };
        auto backend = startup::run_setup(options, {events, dialogs, secrets});
        EXPECT_TRUE(backend) << backend.error().message;
        auto run = std::make_unique<Run>();
        run->backend = std::move(*backend);
        run->dispatcher =
            std::make_unique<app::Dispatcher>(run->backend->services(), startup::build_registry(), run->pool);
        return run;
    }

    // Every row of the index as (node id, text).
    std::vector<std::pair<std::string, std::string>> rows() {
        auto conn = database::Connection::open((dir / "vector_store" / rag::VectorStore::file_name).string());
        EXPECT_TRUE(conn);
        return conn
            ->query<std::pair<std::string, std::string>>(
                "SELECT coalesce(node_id, ''), text FROM vectors ORDER BY node_id, text",
                [](const database::Row& row) -> Result<std::pair<std::string, std::string>> {
                    return std::pair{TRY(row.text(0)), TRY(row.text(1))};
                })
            .value_or(std::vector<std::pair<std::string, std::string>>{});
    }

    std::filesystem::path dir;
    velmora::testing::FakeEmbedder* embedder = nullptr;
    velmora::testing::DropEvents events;
    velmora::testing::CancelDialogs dialogs;
    velmora::testing::MemorySecretStore secrets;
};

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
    EXPECT_EQ(rows(), expected);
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
    EXPECT_EQ(rows(), expected);
    EXPECT_TRUE(marks().empty());
}
