// Embedding throughput of the bundled model (the stand-in unless the real model is in place) on chunks of
// 2000 characters, one per request and 256 per request; and the model's load at start, from its
// optimised form in the cache beside a load that builds and optimises the session from the model file.
#include "rag/embedding_service.hpp"
#include "rag/model_cache.hpp"
#include "rag/text_splitter.hpp"
#include "rag_manuscript.hpp"

#include "side_by_side.hpp"

#include <benchmark/benchmark.h>
#include <filesystem>
#include <fmt/format.h>
#include <unistd.h>

using namespace velmora;

namespace {

struct Fixture {
    std::shared_ptr<rag::EmbeddingService> service;
    std::vector<std::string> chunks;
    std::string error;
};

Fixture& fixture() {
    static Fixture f = [] {
        Fixture out;
        auto made = rag::EmbeddingService::new_from_bundled(bench::model_folder());
        if (!made)
            out.error = "No model (run scripts/setup): " + made.error().message;
        else
            out.service = std::move(*made);
        out.chunks = rag::TextSplitter{2000, 200}.split_text(bench::manuscript(150000));
        out.chunks.pop_back(); // the last chunk is short
        return out;
    }();
    return f;
}

void BM_EmbedChunks(benchmark::State& state) {
    auto& f = fixture();
    if (!f.service) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const auto batch = static_cast<std::size_t>(state.range(0));
    if (f.chunks.size() < batch) {
        state.SkipWithError("manuscript too short");
        return;
    }
    std::size_t first = 0;
    for (auto _ : state) {
        if (first + batch > f.chunks.size())
            first = 0;
        std::vector<std::string> texts(f.chunks.begin() + static_cast<std::ptrdiff_t>(first),
                                       f.chunks.begin() + static_cast<std::ptrdiff_t>(first + batch));
        first += batch;
        auto vectors = f.service->embed_batch(std::move(texts));
        if (!vectors) {
            state.SkipWithError(vectors.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(vectors->data());
    }
    state.counters["chunks/s"] =
        benchmark::Counter(static_cast<double>(batch) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EmbedChunks)->Arg(1)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();

// Goal: the cached load at most half of the load without the cache.
void BM_ModelLoad(benchmark::State& state) {
    const auto cache = std::filesystem::temp_directory_path() / fmt::format("velmora_bench_model_{}", ::getpid());
    std::string error;
    auto load = [&](std::optional<std::filesystem::path> dir) {
        return [&error, dir] {
            auto made = rag::EmbeddingService::new_from_bundled(bench::model_folder(), dir);
            if (!made)
                error = made.error().message;
        };
    };
    load(cache)(); // the first start after the model changed makes the optimised form
    for (auto _ : state)
        bench::side_by_side(state, 5, "cached", load(cache), "uncached", load(std::nullopt));
    std::filesystem::remove_all(cache);
    if (!error.empty())
        state.SkipWithError(error.c_str());
}
BENCHMARK(BM_ModelLoad)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
