// Runs the benchmarks the command line selects and tells whether any of them failed. A benchmark
// reports a failure with SkipWithError, which Google Benchmark prints and then exits 0 for; every
// program here ends with this instead, so a benchmark that erred fails its program and `make bench`
// names it.
#pragma once

namespace velmora::bench {

// The exit status of the program: 0 when every benchmark run finished without an error, 1 otherwise
// (after naming the ones that erred on standard error). Call after benchmark::Initialize.
int run_benchmarks();

} // namespace velmora::bench
