// Starts the program's set-up over one data directory, as a restart would, with the command layer
// over it.
#pragma once

#include "database/init_db.hpp"
#include "fakes/test_services.hpp"
#include "manuscript/fixture.hpp"
#include "manuscript/index_repair.hpp"
#include "startup/registry.hpp"
#include "startup/setup.hpp"

#include <algorithm>

namespace velmora::testing {

// Each start() is a start of the program over the same directory, with a model that can be made to
// fail: a failure after the text is stored is the kill between the text write and the index write, seen
// from the database.
class RestartTest : public ::testing::Test {
protected:
    struct Run {
        std::unique_ptr<startup::Backend> backend;
        std::shared_ptr<app::TaskPool> pool = std::make_shared<app::TaskPool>(2);
        std::unique_ptr<app::Dispatcher> dispatcher;

        Answer call(const std::string& name, const json::ordered& args) {
            auto promise = std::make_shared<std::promise<Answer>>();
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
            auto fake = std::make_unique<FakeEmbedder>();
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

    // Every row of the book's index as (node id, text).
    std::vector<std::pair<std::string, std::string>> rows(const std::string& book_id) {
        auto conn = database::Connection::open((dir / "vector_store" / rag::VectorStore::file_name).string());
        EXPECT_TRUE(conn);
        return conn
            ->query<std::pair<std::string, std::string>>(
                "SELECT coalesce(node_id, ''), text FROM vectors WHERE book_id = ?1 ORDER BY node_id, text",
                [](const database::Row& row) -> Result<std::pair<std::string, std::string>> {
                    return std::pair{TRY(row.text(0)), TRY(row.text(1))};
                },
                book_id)
            .value_or(std::vector<std::pair<std::string, std::string>>{});
    }

    std::filesystem::path dir;
    FakeEmbedder* embedder = nullptr;
    DropEvents events;
    CancelDialogs dialogs;
    MemorySecretStore secrets;
};

} // namespace velmora::testing
