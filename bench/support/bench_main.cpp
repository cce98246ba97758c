// The main of the benchmark programs that have none of their own: libcurl is set up first, on the main
// thread, before any benchmark starts a thread, and torn down after the last one has run.
#include "common/http_client.hpp"
#include "support/run_benchmarks.hpp"

#include <benchmark/benchmark.h>

#include <cstdio>

int main(int argc, char** argv) {
    auto http_library = velmora::http::LibraryScope::start();
    if (!http_library) {
        std::fprintf(stderr, "%s\n", http_library.error().message.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    return velmora::bench::run_benchmarks();
}
