/*
 * Runs the selected benchmarks through a reporter that hands its calls on to the default display
 * and, on the way, keeps a line of text for each run that erred. Once the run is over, that list
 * alone decides the exit status.
 */
#include "support/run_benchmarks.hpp"

#include <benchmark/benchmark.h>

#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace velmora::bench {

namespace {

// The usual display (console, JSON or CSV as the flags ask), which also keeps the runs that erred.
class ErrorCountingReporter : public benchmark::BenchmarkReporter {
public:
    ErrorCountingReporter() : m_display(benchmark::CreateDefaultDisplayReporter()) {}

    bool ReportContext(const Context& context) override { return m_display->ReportContext(context); }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs)
            if (run.error_occurred)
                m_failures.push_back(run.benchmark_name() + ": " + run.error_message);
        m_display->ReportRuns(runs);
    }

    void Finalize() override { m_display->Finalize(); }

    const std::vector<std::string>& failures() const { return m_failures; }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> m_display;
    // One entry for each erred run, so a benchmark with several argument values can be named more
    // than once.
    std::vector<std::string> m_failures;
};

} // namespace

int run_benchmarks() {
    ErrorCountingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failures().empty())
        return 0;
    // Puts the results out before the failure list, since the two streams are buffered apart.
    std::cout.flush();
    std::cerr << reporter.failures().size() << " benchmark(s) failed:\n";
    for (const auto& failure : reporter.failures())
        std::cerr << "  " << failure << '\n';
    return 1;
}

} // namespace velmora::bench
