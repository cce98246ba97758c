// The test host's start (from exec to serving) with a library of 20 and of 80 books of 100,000 words,
// side by side with its start with one such book, each started afresh, alternately. The start must stay
// flat as the library grows: goal, the 20-book start at most 1.15 times the one-book start. The
// program's own start with such libraries is in shell_start.
#include "child_process.hpp"
#include "library.hpp"
#include "side_by_side.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fmt/format.h>
#include <map>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

constexpr int rounds = 7;

fs::path library_dir(int books) {
    return fs::temp_directory_path() / fmt::format("velmora_bench_library_{}_{}", books, ::getpid());
}

// The data directory of a library of `books` books, made once per run.
const fs::path* library(int books) {
    static std::map<int, fs::path> made;
    if (auto found = made.find(books); found != made.end())
        return &found->second;
    auto dir = library_dir(books);
    fs::remove_all(dir);
    if (!bench::make_library(dir, books))
        return nullptr;
    return &made.emplace(books, dir).first->second;
}

fs::path test_host() {
    // build/bench/bench_startup_library beside build/tests/testhost/velmora-testhost.
    const auto build = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    for (const auto& entry : fs::recursive_directory_iterator(build / "tests"))
        if (entry.path().filename() == "velmora-testhost" && entry.is_regular_file())
            return entry.path();
    return {};
}

// Milliseconds from fork to the host's "listening on" line; none when it ends first or stays silent
// for a minute. The host is killed afterwards: a stop signal that comes between its announcement and
// its first wait for connections is not seen by it.
std::optional<double> host_start(const fs::path& host, const fs::path& data_dir) {
    static const std::regex serving("listening on");
    auto said = bench::run_until({host.string(), "--data-dir", data_dir.string()}, {}, serving, SIGKILL);
    if (!said)
        return std::nullopt;
    return said->elapsed_ms;
}

void BM_TestHostStartBesideOneBook(benchmark::State& state) {
    const int books = static_cast<int>(state.range(0));
    const auto host = test_host();
    const auto* one = library(1);
    const auto* many = library(books);
    if (host.empty() || !one || !many) {
        state.SkipWithError("the test host or a library is missing");
        return;
    }
    // A silent host ends the read (no restart of the interrupted read) instead of the benchmark.
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigaction(SIGALRM, &wake, nullptr);
    // One start each first: the files are in the page cache for every measured start alike.
    host_start(host, *one);
    host_start(host, *many);
    for (auto _ : state) {
        auto medians = bench::alternate(
            rounds, [&] { return host_start(host, *many); }, [&] { return host_start(host, *one); });
        if (!medians) {
            state.SkipWithError("a start did not report that it serves");
            return;
        }
        bench::record(state, *medians, "library", "one_book");
    }
}
BENCHMARK(BM_TestHostStartBesideOneBook)->Arg(20)->Arg(80)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int books : {1, 20, 80})
        fs::remove_all(library_dir(books));
    return 0;
}
