/*
 * Checks the path of a command from its name to its single answer: the table gives its mode, the
 * registry its body, and the dispatcher runs it on the calling thread or hands it to the pool.
 * Answers land in a `PageAnswer` through the callback that `call` builds. Tests of tasks wait for
 * the pool to go idle and then take the fixture's mutex before they read the answer. The shared
 * database lock and the order of events and answers are tested here as well.
 */
#include "app/command_table.hpp"
#include "app/dispatcher.hpp"
#include "app/result_json.hpp"
#include "fakes/test_services.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace velmora;
using namespace velmora::app;

namespace {

// `answered` separates a call that got no answer from one that failed, since `ok` is false in
// both; `thread` records where the answer was given.
struct PageAnswer {
    bool ok = false;
    std::string json;
    bool answered = false;
    std::thread::id thread;
};

struct Fixture : ::testing::Test {
    std::shared_ptr<CommandRegistry> registry = std::make_shared<CommandRegistry>();
    std::shared_ptr<TaskPool> pool = std::make_shared<TaskPool>(1);
    velmora::testing::TestServices services;
    std::mutex mutex;

    Dispatcher dispatcher() { return Dispatcher(services.get(), registry, pool); }

    // The callback keeps a reference to `out` and to the fixture, so a test must not leave the
    // scope of its `PageAnswer` while a task may still answer. The check for a second answer comes
    // before the assignment, which would otherwise hide it.
    CommandCall call(std::string name, std::string body, PageAnswer& out, Caller caller = Caller::MainPage) {
        return CommandCall{std::move(name), std::move(body), false, caller,
                           [&out, this](velmora::Result<std::string> answered) {
                               auto [ok, json] = velmora::app::wire_answer(std::move(answered));
                               std::lock_guard lock(mutex);
                               EXPECT_FALSE(out.answered) << "answered twice";
                               out = {ok, std::move(json), true, std::this_thread::get_id()};
                           }};
    }
};

} // namespace

TEST(CommandTable, HasEveryCommandOnceWithItsMode) {
    auto& table = command_table();
    EXPECT_EQ(table.size(), 117u);
    std::size_t at_once = 0;
    for (std::size_t i = 0; i < table.size(); ++i) {
        if (i) {
            // Strictly rising names prove both that the table is sorted and that no name occurs
            // twice. The first entry has no predecessor and is skipped.
            EXPECT_LT(table[i - 1].name, table[i].name);
        }
        at_once += table[i].mode == CommandMode::AtOnce;
        EXPECT_GE(table[i].name.size(), 8u);
        EXPECT_LE(table[i].name.size(), 33u);
    }
    // With 117 entries, 62 at once leaves 55 in other modes. Adding, removing or moving a command
    // between modes means changing these counts too.
    EXPECT_EQ(at_once, 62u);
    EXPECT_EQ(command_mode("get_system_specs"), CommandMode::AtOnce);
    EXPECT_EQ(command_mode("update_node_content"), CommandMode::Task);
}

TEST_F(Fixture, NamesMatchExactly) {
    registry->add("get_books", [](CommandContext&) -> Result<std::string> { return std::string("[]"); });
    auto d = dispatcher();
    for (std::string name : {"Get_books", "get_books ", "getBooks"}) {
        PageAnswer a;
        // For an unknown name `dispatch` returns false and leaves the callback alone, so the
        // caller can still try something else. `dispatch_or_reject` is the form that answers such
        // a call.
        EXPECT_FALSE(d.dispatch(call(name, "{}", a)));
        EXPECT_FALSE(a.answered);
        d.dispatch_or_reject(call(name, "{}", a));
        EXPECT_EQ(a.json, json::quote("Command " + name + " not found"));
    }
    PageAnswer a;
    EXPECT_TRUE(d.dispatch(call("get_books", "{}", a)));
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.json, "[]");
}

TEST_F(Fixture, OnlyTheMainPageMayCall) {
    bool ran = false;
    registry->add("get_books", [&](CommandContext&) -> Result<std::string> {
        ran = true;
        return json_null();
    });
    auto d = dispatcher();
    PageAnswer a;
    // True means that the call was dealt with, not that it succeeded: the refusal has already been
    // given as its answer.
    EXPECT_TRUE(d.dispatch(call("get_books", "{}", a, Caller::Other)));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.json, json::quote("Command get_books not allowed by ACL"));
    EXPECT_FALSE(ran);
}

TEST_F(Fixture, AtOnceRunsOnTheCallerAndTasksAnswerLater) {
    registry->add("get_node", [](CommandContext& ctx) -> Result<std::string> {
        auto id = TRY(ctx.args.text("nodeId"));
        return json_text(id);
    });
    registry->add("delete_node", [](CommandContext& ctx) -> Result<std::string> {
        TRY(ctx.args.text("nodeId"));
        return json_null();
    });
    auto d = dispatcher();
    PageAnswer now, missing, task;
    EXPECT_TRUE(d.dispatch(call("get_node", R"({"nodeId":"x","state":1})", now)));
    // No wait and no lock are needed, because a command that runs at once has answered on this
    // thread before `dispatch` returns. The unused key `state` in the body does no harm.
    EXPECT_TRUE(now.answered && now.ok);
    EXPECT_EQ(now.json, "\"x\"");
    EXPECT_EQ(now.thread, std::this_thread::get_id());

    EXPECT_TRUE(d.dispatch(call("get_node", "{}", missing)));
    EXPECT_EQ(missing.json, json::quote("invalid args `nodeId` for command `get_node`: command get_node missing "
                                        "required key nodeId"));

    // A task's argument error reaches the page only when the task runs.
    EXPECT_TRUE(d.dispatch(call("delete_node", "{}", task)));
    // The wait must come before the lock: the answer callback takes the same mutex, so holding it
    // while waiting would block the task for good.
    pool->wait_idle();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(task.answered);
    EXPECT_FALSE(task.ok);
    EXPECT_NE(task.thread, std::this_thread::get_id());
}

TEST_F(Fixture, KnownCommandWithoutBodyIsNotFound) {
    auto d = dispatcher();
    PageAnswer a;
    // The name is known, so `dispatch` returns true, unlike for a misspelt name. With no body
    // registered, the page still reads the same "not found" text.
    EXPECT_TRUE(d.dispatch(call("ai_generate_lore", "{}", a)));
    pool->wait_idle();
    std::lock_guard lock(mutex);
    EXPECT_EQ(a.json, json::quote("Command ai_generate_lore not found"));
}

TEST_F(Fixture, PoolGrowsSoBlockedTasksDoNotStarveOthers) {
    // Two tasks that each wait for the other: a fixed single worker would deadlock.
    std::mutex m;
    std::condition_variable cv;
    int arrived = 0;
    auto body = [&](CommandContext&) -> Result<std::string> {
        std::unique_lock lock(m);
        ++arrived;
        cv.notify_all();
        // The first task counts 1 and sleeps here; only a second one running at the same time can
        // raise the count to 2 and wake it. The pool starts with one worker, so if it did not
        // grow, `wait_idle` below would never return. The condition also covers a wake-up that
        // comes too early.
        cv.wait(lock, [&] { return arrived == 2; });
        return json_null();
    };
    registry->add("read_file", body);
    registry->add("write_file", body);
    auto d = dispatcher();
    PageAnswer a, b;
    d.dispatch(call("read_file", "{}", a));
    d.dispatch(call("write_file", "{}", b));
    pool->wait_idle();
    std::lock_guard lock(mutex);
    EXPECT_TRUE(a.ok && b.ok);
}

TEST(SharedDb, PoisonedAfterAFailureWhileHeld) {
    auto conn = database::Connection::open(":memory:");
    ASSERT_TRUE(conn);
    SharedDb db(std::move(*conn));
    try {
        // The guard lives inside the try block so that the exception destroys it while the lock is
        // held. That is what marks the database as poisoned, and later locks then fail with an
        // error.
        auto guard = db.lock();
        ASSERT_TRUE(guard);
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(db.lock().error().message, "poisoned lock: another task failed inside");
}

TEST_F(Fixture, ATasksEventsComeBeforeItsAnswer) {
    // One log of what reaches the page, in order: the sink and the answer write to it.
    struct Log final : EventSink {
        std::mutex mutex;
        std::vector<std::string> entries;
        void emit(std::string_view event, std::string payload) override {
            std::lock_guard lock(mutex);
            entries.push_back(std::string(event) + " " + payload);
        }
    };
    auto log = std::make_shared<Log>();
    // The sink is lent as a plain pointer, so `log` has to be declared before these services and
    // outlive them. The dispatcher below is built by hand because the fixture's helper would use
    // the fixture's own services.
    velmora::testing::TestServices logged({.events = log.get()});
    registry->add("pull_ollama_model", [](CommandContext& ctx) -> Result<std::string> {
        for (int i = 0; i < 3; ++i)
            ctx.services.events.emit("ollama-pull-progress", std::to_string(i));
        return json_null();
    });
    Dispatcher d(logged.get(), registry, pool);
    d.dispatch(
        CommandCall{"pull_ollama_model", "{}", false, Caller::MainPage, [log](velmora::Result<std::string> answered) {
                        auto [ok, json] = velmora::app::wire_answer(std::move(answered));
                        // Events and answer go through one mutex into one list, so their positions
                        // show the real order, even though they come from a pool thread.
                        std::lock_guard lock(log->mutex);
                        log->entries.push_back(std::string(ok ? "answer " : "error ") + json);
                    }});
    pool->wait_idle();
    EXPECT_EQ(log->entries, (std::vector<std::string>{"ollama-pull-progress 0", "ollama-pull-progress 1",
                                                      "ollama-pull-progress 2", "answer null"}));
}

// A body past the call limit is refused before anything reads it; a hostile body within it is answered
// with what is wrong with it, and the process goes on.
TEST_F(Fixture, OversizeAndMalformedBodiesAreAnswered) {
    bool ran = false;
    registry->add("get_books", [&](CommandContext& ctx) -> Result<std::string> {
        ran = true;
        return json::quote(TRY(ctx.args.text("bookId")));
    });
    auto d = dispatcher();

    PageAnswer a;
    // The text around the x's is 13 bytes, `{"bookId":"` being 11 and `"}` 2. With a limit of
    // 67108864 the call carries 67108877 bytes, the sum the expected message works out.
    std::string huge = R"({"bookId":")" + std::string(max_call_bytes, 'x') + R"("})";
    d.dispatch(call("get_books", std::move(huge), a));
    EXPECT_FALSE(ran);
    EXPECT_EQ(a.json, json::quote(fmt::format("invalid args for command `get_books`: the call carries {} bytes, more "
                                              "than the 67108864 one call may carry",
                                              max_call_bytes + 13)));

    const std::string deep = R"({"x":)" + std::string(48000, '[') + std::string(48000, ']') + "}";
    PageAnswer b;
    // This body is within the size limit, so the command does start, and the error names `bookId`
    // because that is the read that failed. `ran` is therefore not checked here.
    d.dispatch(call("get_books", deep, b));
    EXPECT_FALSE(b.ok);
    EXPECT_EQ(b.json, json::quote("invalid args `bookId` for command `get_books`: recursion limit exceeded at line 1 "
                                  "column 133"));

    // The same dispatcher must still serve an ordinary call after both refusals.
    PageAnswer c;
    d.dispatch(call("get_books", R"({"bookId":"b1"})", c));
    EXPECT_EQ(c.json, R"("b1")");
}
