// Memory that comes back: resident memory after 40 answers of get_nodes for a book of 5,000 nodes
// (about 36 MB of JSON each), built on a pool of threads as the test host's connections build them,
// over its level after the first answer. Each side runs in a process of its own, one after the other:
// the allocator as glibc leaves it, and bounded to two arenas with the memory of large answers handed
// back, as the program and the test host run.
#include "app/dispatcher.hpp"
#include "app/task_pool.hpp"
#include "common/memory.hpp"
#include "common/uuid.hpp"
#include "database/books.hpp"
#include "database/nodes.hpp"
#include "fakes/test_services.hpp"
#include "manuscript/commands.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fmt/format.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;

namespace {

constexpr int node_count = 5000;
constexpr int answers = 40;
constexpr std::size_t pool_threads = 16;

enum class Allocator { AsGlibcLeavesIt, Bounded };

// Crosses the pipe from the child as raw bytes, so plain data only.
struct Levels {
    double first_mb = 0;
    double last_mb = 0;
    double answer_mb = 0;
    char problem[160] = {}; // why the child measured nothing, empty when it did
};

Levels failed(std::string_view why) {
    Levels levels;
    why.copy(levels.problem, sizeof(levels.problem) - 1);
    return levels;
}

std::size_t count_of(std::string_view text, std::string_view mark) {
    std::size_t count = 0;
    for (auto at = text.find(mark); at != std::string_view::npos; at = text.find(mark, at + mark.size()))
        ++count;
    return count;
}

// Builds the book of `node_count` chapters; the error of the first step that failed.
Result<std::string> build_book(database::Connection& conn) {
    auto book = TRY(database::operations::create_book(conn, "Long", std::nullopt, std::nullopt));
    const std::string paragraph = "<p>" + std::string(7000, 'w') + "</p>";
    TRY(conn.execute("BEGIN"));
    for (int i = 0; i < node_count; ++i)
        TRY(database::operations::create_node(conn, book, std::nullopt, "chapter", "Chapter", i, {}, {}, paragraph));
    TRY(conn.execute("COMMIT"));
    return book;
}

// Runs in the child process: builds the book, answers get_nodes once, then 40 times on the pool. Every
// answer must be the whole book, or the levels would measure something smaller.
Levels measure(Allocator allocator) {
    if (allocator == Allocator::Bounded)
        memory::bound_arenas();
    testing::TestServices services;
    std::string book_id;
    {
        auto guard = *services->db.lock();
        auto built = build_book(guard.conn());
        if (!built)
            return failed("building the book: " + built.error().message);
        book_id = std::move(*built);
    }
    auto registry = std::make_shared<app::CommandRegistry>();
    manuscript::register_manuscript_commands(*registry);
    app::Dispatcher dispatcher(services.get(), registry, std::make_shared<app::TaskPool>(2));
    // Counted in the answer's text, which allocates nothing that could move the levels.
    const std::string node_mark = R"("book_id":")" + book_id + '"';
    std::atomic<std::size_t> answer_bytes{0};
    std::atomic<int> whole_answers{0};
    auto answer_once = [&] {
        dispatcher.dispatch(app::CommandCall{"get_nodes", R"({"bookId":")" + book_id + R"("})", false,
                                             app::Caller::MainPage, [&](Result<std::string> answered) {
                                                 auto wire = app::wire_answer(std::move(answered));
                                                 if (wire.ok && count_of(wire.json, node_mark) == node_count)
                                                     ++whole_answers;
                                                 std::string body = R"({"ok":true,"value":)" + wire.json + "}";
                                                 answer_bytes = body.size();
                                                 const std::size_t bytes = body.size();
                                                 std::string().swap(body);
                                                 std::string().swap(wire.json);
                                                 if (allocator == Allocator::Bounded)
                                                     memory::release_after_answer(bytes);
                                             }});
    };
    answer_once();
    Levels levels;
    levels.first_mb = static_cast<double>(memory::resident_bytes()) / 1e6;
    {
        app::TaskPool pool(pool_threads);
        for (int i = 0; i < answers; ++i)
            pool.spawn(answer_once);
        pool.wait_idle();
    }
    levels.last_mb = static_cast<double>(memory::resident_bytes()) / 1e6;
    levels.answer_mb = static_cast<double>(answer_bytes.load()) / 1e6;
    if (whole_answers != answers + 1)
        return failed(
            fmt::format("{} of {} answers held the book's {} nodes", whole_answers.load(), answers + 1, node_count));
    return levels;
}

Levels in_child(Allocator allocator) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return {};
    std::fflush(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        Levels levels = measure(allocator);
        (void)!::write(pipe_fds[1], &levels, sizeof(levels));
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    Levels levels;
    if (::read(pipe_fds[0], &levels, sizeof(levels)) != sizeof(levels))
        levels = failed("the measuring process ended without its levels");
    ::close(pipe_fds[0]);
    ::waitpid(child, nullptr, 0);
    return levels;
}

void BM_ResidentAfterFortyLargeAnswers(benchmark::State& state) {
    for (auto _ : state) {
        auto plain = in_child(Allocator::AsGlibcLeavesIt);
        auto bounded = in_child(Allocator::Bounded);
        for (const auto& side : {plain, bounded})
            if (side.problem[0]) {
                static std::string why; // the framework keeps the pointer
                why = side.problem;
                state.SkipWithError(why.c_str());
                return;
            }
        state.counters["answer_MB"] = bounded.answer_mb;
        state.counters["glibc_first_MB"] = plain.first_mb;
        state.counters["glibc_after_40_MB"] = plain.last_mb;
        state.counters["glibc_ratio"] = plain.last_mb / plain.first_mb;
        state.counters["bounded_first_MB"] = bounded.first_mb;
        state.counters["bounded_after_40_MB"] = bounded.last_mb;
        state.counters["bounded_ratio"] = bounded.last_mb / bounded.first_mb;
    }
}
BENCHMARK(BM_ResidentAfterFortyLargeAnswers)->Unit(benchmark::kSecond)->Iterations(1);

} // namespace
