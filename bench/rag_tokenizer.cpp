// Tokenizer throughput on a 100,000-word manuscript, cut as the index cuts it (2000 characters, 200 of
// overlap), and the splitter itself.
#include "common/unicode.hpp"
#include "rag/text_splitter.hpp"
#include "rag/wordpiece_tokenizer.hpp"
#include "rag_manuscript.hpp"

#include <benchmark/benchmark.h>
#include <fstream>
#include <sstream>

using namespace velmora;

namespace {

// Built on the first call and kept for the life of the process, so both benchmarks read the same
// text and later calls only return a reference.
const std::string& text() {
    static const std::string manuscript = bench::manuscript(100000);
    return manuscript;
}

void BM_SplitManuscript(benchmark::State& state) {
    rag::TextSplitter splitter{2000, 200};
    // Counted in code points, not bytes, and before the loop, so decoding stays out of the timing.
    std::size_t characters = unicode::to_code_points(text()).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(splitter.split_text(text()));
    state.counters["chars/s"] =
        benchmark::Counter(static_cast<double>(characters) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SplitManuscript)->Unit(benchmark::kMillisecond);

void BM_TokenizeManuscript(benchmark::State& state) {
    std::ifstream file(bench::model_folder() / "tokenizer.json");
    std::stringstream json;
    // A file that did not open leaves the stream empty, so a missing model shows only in the
    // result of from_json.
    json << file.rdbuf();
    auto tokenizer = rag::WordPieceTokenizer::from_json(json.str(), 512);
    if (!tokenizer) {
        state.SkipWithError(("No tokenizer (run scripts/setup): " + tokenizer.error().message).c_str());
        return;
    }
    // Cut once ahead of the loop, so the timing covers encoding alone.
    auto chunks = rag::TextSplitter{2000, 200}.split_text(text());
    std::size_t tokens = 0;
    for (auto _ : state) {
        // Starts again on each pass, so the total stays that of one pass and can be multiplied by
        // the iterations below.
        tokens = 0;
        for (const auto& chunk : chunks)
            tokens += tokenizer->encode(chunk).ids.size();
        benchmark::DoNotOptimize(tokens);
    }
    state.counters["chunks"] = static_cast<double>(chunks.size());
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["tokens/s"] =
        benchmark::Counter(static_cast<double>(tokens) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TokenizeManuscript)->Unit(benchmark::kMillisecond);

} // namespace
