// Embedding throughput of the bundled model (the stand-in unless the real model is in place) on chunks of
// 2000 characters, one per request and 256 per request.
#include "rag/embedding_service.hpp"
#include "rag/text_splitter.hpp"
#include "rag_manuscript.hpp"

#include <benchmark/benchmark.h>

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

} // namespace
