// Reading a call's arguments: a body of 200,000 keys (each key is found once, so the cost is linear in
// the body) and a 10 MB cover sent as an array of numbers, the largest call the page makes.
#include "app/args.hpp"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

using namespace velmora;

namespace {

void BM_ManyKeys(benchmark::State& state) {
    std::string body = "{";
    for (int i = 0; i < 200000; ++i)
        body += fmt::format(R"("key{}":{},)", i, i);
    body += R"("bookId":"b"})";
    for (auto _ : state) {
        app::Args args("update_book_metadata", body);
        benchmark::DoNotOptimize(args.text("bookId"));
    }
}

void BM_CoverAsNumbers(benchmark::State& state) {
    std::string body = R"({"bookId":"b","imageData":[)";
    for (std::size_t i = 0; i < 10 * 1024 * 1024; ++i)
        body += fmt::format("{},", i % 256);
    body.back() = ']';
    body += "}";
    for (auto _ : state) {
        app::Args args("upload_book_cover", body);
        benchmark::DoNotOptimize(args.bytes("imageData"));
    }
    state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
}

} // namespace

BENCHMARK(BM_ManyKeys)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CoverAsNumbers)->Unit(benchmark::kMillisecond);
