// Round trip of a command through the dispatcher: one answered at once on the calling thread, one run
// as a task on the pool and answered from there. Both read the same database row, so the figures show
// the dispatcher's own cost over the database work.
#include "app/dispatcher.hpp"
#include "app/result_json.hpp"
#include "database/books.hpp"
#include "fakes/test_services.hpp"

#include <benchmark/benchmark.h>
#include <condition_variable>
#include <mutex>

using namespace velmora;

namespace {

struct Harness {
    testing::TestServices services{{.database = testing::TestDatabase::Memory}};
    std::shared_ptr<app::CommandRegistry> registry = std::make_shared<app::CommandRegistry>();
    std::shared_ptr<app::TaskPool> pool = std::make_shared<app::TaskPool>(2);
    std::unique_ptr<app::Dispatcher> dispatcher;

    Harness() {
        auto body = [](app::CommandContext& ctx) -> Result<std::string> {
            auto guard = TRY(ctx.services.db.lock());
            auto books = TRY(database::operations::get_books(guard.conn()));
            return app::json_record(books);
        };
        registry->add("get_books", body); // answered at once
        registry->add("read_file", body); // a task command name, for the pool's path
        dispatcher = std::make_unique<app::Dispatcher>(services.get(), registry, pool);
    }
};

void run(benchmark::State& state, const char* name) {
    Harness h;
    std::mutex mutex;
    std::condition_variable done;
    for (auto _ : state) {
        bool answered = false;
        h.dispatcher->dispatch(
            app::CommandCall{name, R"({"path":"x"})", false, app::Caller::MainPage, [&](Result<std::string>) {
                                 std::lock_guard lock(mutex);
                                 answered = true;
                                 done.notify_one();
                             }});
        std::unique_lock lock(mutex);
        done.wait(lock, [&] { return answered; });
    }
}

void BM_AtOnceRoundTrip(benchmark::State& state) {
    run(state, "get_books");
}
void BM_TaskRoundTrip(benchmark::State& state) {
    run(state, "read_file");
}

} // namespace

BENCHMARK(BM_AtOnceRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TaskRoundTrip)->Unit(benchmark::kMicrosecond);
