// What the shell costs the page: serving the embedded interface (every file decompressed on request,
// as a first page load asks for them) and carrying answers from task threads to the main loop.
#include "shell/asset_table.hpp"
#include "shell/main_loop_queue.hpp"

#include <benchmark/benchmark.h>
#include <glib.h>
#include <thread>

using namespace velmora::shell;

static void BM_ServeEntryPage(benchmark::State& state) {
    AssetTable assets(embedded_assets());
    for (auto _ : state) {
        auto page = assets.find("/index.html");
        benchmark::DoNotOptimize(page);
    }
}
BENCHMARK(BM_ServeEntryPage);

// Every embedded file once: the decompression work of a first page load.
static void BM_ServeWholeInterface(benchmark::State& state) {
    AssetTable assets(embedded_assets());
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& asset : embedded_assets()) {
            auto served = assets.find(asset.path);
            bytes += (*served)->body.size();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["files"] = static_cast<double>(embedded_assets().size());
}
BENCHMARK(BM_ServeWholeInterface)->Unit(benchmark::kMillisecond);

// A burst of answers posted from a task thread until the main loop has run them all (each round starts
// its posting thread, which is most of the cost of a burst of one).
static void BM_AnswersToMainLoop(benchmark::State& state) {
    GMainContext* context = g_main_context_new();
    MainLoopQueue queue(context);
    const auto burst = state.range(0);
    for (auto _ : state) {
        std::int64_t ran = 0;
        std::thread poster([&] {
            for (std::int64_t i = 0; i < burst; ++i)
                queue.post([&ran] { ++ran; });
        });
        while (ran < burst)
            g_main_context_iteration(context, TRUE);
        poster.join();
    }
    state.SetItemsProcessed(state.iterations() * burst);
    g_main_context_unref(context);
}
BENCHMARK(BM_AnswersToMainLoop)->Arg(1)->Arg(1000);
