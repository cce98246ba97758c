// Drives the manuscript commands through a real Dispatcher over a fresh database, a vector store in a
// temporary directory with a settable clock, and the fake embedder.
#pragma once

#include "app/dispatcher.hpp"
#include "common/json.hpp"
#include "common/uuid.hpp"
#include "database/connection.hpp"
#include "fakes/fake_embedder.hpp"
#include "fakes/page_log.hpp"
#include "fakes/test_services.hpp"
#include "manuscript/commands.hpp"
#include "rag/vector_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace velmora::testing {

struct Answer {
    bool ok = false;
    std::string json; // the result, or the error as a JSON string
    std::string error() const { return ok ? std::string() : json::parse(json)->get<std::string>(); }
    json::ordered value() const { return *json::parse(json); }
};

// One row of the vector table, as the store keeps it.
struct VectorRow {
    std::string text;
    std::optional<std::string> node_id;
    std::optional<std::int32_t> chunk_index;
    std::string book_id;
    std::int64_t created_at;
    bool active;
};

class ManuscriptTest : public ::testing::Test {
protected:
    void SetUp() override { manuscript::register_manuscript_commands(*registry); }

    void TearDown() override { pool->wait_idle(); }

    // Calls a command as the page does and waits for its answer (tasks included).
    Answer call(const std::string& name, const json::ordered& args = json::ordered::object()) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        dispatcher.dispatch_or_reject(app::CommandCall{
            name, args.dump(), false, app::Caller::MainPage, [promise](velmora::Result<std::string> answered) {
                auto [ok, json] = velmora::app::wire_answer(std::move(answered));
                promise->set_value(Answer{ok, std::move(json)});
            }});
        return future.get();
    }

    // The result of a call that must succeed.
    json::ordered ok(const std::string& name, const json::ordered& args = json::ordered::object()) {
        auto answer = call(name, args);
        EXPECT_TRUE(answer.ok) << name << ": " << answer.json;
        return answer.ok ? answer.value() : json::ordered();
    }

    // The message of a call that must fail.
    std::string error(const std::string& name, const json::ordered& args = json::ordered::object()) {
        auto answer = call(name, args);
        EXPECT_FALSE(answer.ok) << name << " succeeded: " << answer.json;
        return answer.error();
    }

    std::string new_book(const std::string& title = "Book") {
        return ok("create_book", {{"title", title}}).get<std::string>();
    }

    std::string new_node(const std::string& book, const std::string& type, const std::string& title, int order = 0,
                         std::optional<std::string> parent = std::nullopt) {
        json::ordered args = {{"bookId", book}, {"type", type}, {"title", title}, {"orderIndex", order}};
        if (parent)
            args["parentId"] = *parent;
        return ok("create_node", args).get<std::string>();
    }

    // Direct access to the database for checks the commands do not expose.
    template<class Work>
    auto with_conn(Work&& work) {
        auto guard = services->db.lock();
        EXPECT_TRUE(guard);
        return work(guard->conn());
    }

    // Runs statements of the test's own on the database (foreign keys stay on).
    template<class... Values>
    void exec(std::string_view sql, const Values&... values) {
        auto done = with_conn([&](database::Connection& conn) { return conn.run(sql, values...); });
        EXPECT_TRUE(done) << sql << ": " << done.error().message;
    }

    std::string column_text(const std::string& sql, const std::string& id) {
        return with_conn([&](database::Connection& conn) {
            auto value = conn.query_one<std::string>(
                sql,
                [](const database::Row& row) -> Result<std::string> {
                    auto v = TRY(row.optional_text(0));
                    return v.value_or("<null>");
                },
                id);
            EXPECT_TRUE(value) << value.error().message;
            return value.value_or("");
        });
    }

    // Every row of the vector table, in the order written.
    std::vector<VectorRow> vector_rows() {
        auto conn = database::Connection::open((dir / "vector_store" / rag::VectorStore::file_name).string());
        EXPECT_TRUE(conn);
        auto rows = conn->query<VectorRow>(
            "SELECT text, node_id, chunk_index, book_id, created_at, is_active FROM vectors ORDER BY rowid",
            [](const database::Row& row) -> Result<VectorRow> {
                return VectorRow{TRY(row.text(0)), TRY(row.optional_text(1)), TRY(row.optional_i32(2)),
                                 TRY(row.text(3)), TRY(row.i64(4)),           TRY(row.i64(5)) != 0};
            });
        EXPECT_TRUE(rows) << rows.error().message;
        return rows.value_or(std::vector<VectorRow>{});
    }

    std::vector<VectorRow> rows_of(const std::string& node_id) {
        std::vector<VectorRow> out;
        for (auto& row : vector_rows()) {
            if (row.node_id == node_id)
                out.push_back(std::move(row));
        }
        return out;
    }

    std::atomic<std::int64_t> now_ms{1'740'823'205'000};
    // The events commands sent, in order.
    PageLog page;
    TestServices services{{.clock = [this] { return now_ms.load(); }, .events = &page}};
    std::filesystem::path dir = services.dir();
    FakeEmbedder* embedder = &services.embedder();
    std::shared_ptr<app::CommandRegistry> registry = std::make_shared<app::CommandRegistry>();
    std::shared_ptr<app::TaskPool> pool = std::make_shared<app::TaskPool>(2);
    app::Dispatcher dispatcher{services.get(), registry, pool};
};

} // namespace velmora::testing
