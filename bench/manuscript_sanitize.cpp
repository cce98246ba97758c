// Time and peak memory of sanitising hostile and large chapters: unclosed-tag bombs, deep nesting and
// 10 MB chapters. Each run happens in a child process, so its peak resident memory is its own. A run
// whose peak exceeds 20 times its input (plus 8 MB for the small inputs), or that takes more processor
// time than one second or 1.5 times what the bare parser takes for a well-formed chapter of the same
// size (whichever is more; the bare parser is never given the hostile texts, which it cannot survive),
// is an error, and the program then exits with a failure. Processor time rather than wall time is held
// to the bound, so that a busy machine does not fail the run; the parser's own time is the floor
// because on a slow machine it alone can pass a second for 10 MB.
#include "manuscript/html_sanitizer.hpp"
#include "support/run_benchmarks.hpp"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <chrono>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

using velmora::manuscript::sanitize_html;

namespace {

// The text repeated, cut to `size` bytes.
std::string to_size(std::string text, std::size_t size) {
    while (text.size() < size)
        text += text;
    text.resize(size);
    return text;
}

std::string times(const std::string& piece, std::size_t count) {
    return to_size(piece, piece.size() * count);
}

// Peak resident memory in bytes since the last reset.
std::size_t peak_resident() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

struct Run {
    double seconds;         // wall time
    double cpu_seconds;     // processor time of the process
    std::size_t peak_bytes; // above the resident size before the run
};

double cpu_now() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The bare parser over the same text, with nothing recorded but the tree.
void parse_only(const std::string& input) {
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    options.fragment_context = GUMBO_TAG_BODY;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    gumbo_destroy_output(&options, gumbo_parse_with_options(&options, input.data(), input.size()));
}

void sanitise_only(const std::string& input) {
    auto out = sanitize_html(input);
    benchmark::DoNotOptimize(out);
}

Run run_in_child(const std::string& input, void (*work)(const std::string&)) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        { std::ofstream("/proc/self/clear_refs") << "5"; } // resets the peak to the current size
        auto before = peak_resident();
        auto start = std::chrono::steady_clock::now();
        auto cpu_start = cpu_now();
        work(input);
        Run run{std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), cpu_now() - cpu_start,
                peak_resident() - before};
        (void)!write(fds[1], &run, sizeof run);
        _exit(0);
    }
    close(fds[1]);
    Run run{};
    bool complete = read(fds[0], &run, sizeof run) == sizeof run;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!complete)
        return {-1, -1, 0};
    return run;
}

const std::string chapter_paragraph =
    "<p>The river ran <strong>cold</strong> under a grey sky, and <em>nobody</em> on the bridge spoke of the "
    "<a href=\"https://example.org/x\">letter</a> again.</p>\n"
    "<h2>Part</h2><ul><li>one</li><li>two <u>three</u></li></ul><blockquote><p>Said twice.</p></blockquote>\n";

void sanitise(benchmark::State& state, const std::string& input) {
    constexpr std::size_t small_input_allowance = 8 << 20;
    Run worst{};
    for (auto _ : state) {
        auto run = run_in_child(input, sanitise_only);
        state.SetIterationTime(run.seconds);
        worst.seconds = std::max(worst.seconds, run.seconds);
        worst.cpu_seconds = std::max(worst.cpu_seconds, run.cpu_seconds);
        worst.peak_bytes = std::max(worst.peak_bytes, run.peak_bytes);
        if (run.seconds < 0) {
            state.SkipWithError("the run did not finish");
            return;
        }
    }
    const std::string reference = to_size(chapter_paragraph, input.size());
    auto parser = run_in_child(reference, parse_only);
    state.counters["cpu_s"] = worst.cpu_seconds;
    state.counters["parser_cpu_s"] = parser.cpu_seconds;
    state.counters["input_MB"] = static_cast<double>(input.size()) / 1e6;
    state.counters["peak_MB"] = static_cast<double>(worst.peak_bytes) / 1e6;
    state.counters["peak_x_input"] = static_cast<double>(worst.peak_bytes) / static_cast<double>(input.size());
    if (worst.cpu_seconds > std::max(1.0, 1.5 * parser.cpu_seconds) ||
        worst.peak_bytes > 20 * input.size() + small_input_allowance) {
        static std::string why; // the framework keeps the pointer
        why = fmt::format("over the time or memory bound: {:.2f} s of processor time ({:.2f} s wall, the parser "
                          "alone {:.2f} s), peak {:.1f} MB for {:.1f} MB",
                          worst.cpu_seconds, worst.seconds, parser.cpu_seconds, worst.peak_bytes / 1e6,
                          input.size() / 1e6);
        state.SkipWithError(why.c_str());
    }
}

void BM_UnclosedSpans20k(benchmark::State& state) {
    sanitise(state, times("<span>", 20000));
}
void BM_UnclosedSpans100k(benchmark::State& state) {
    sanitise(state, times("<span>", 100000));
}
void BM_NestedDivs200k(benchmark::State& state) {
    sanitise(state, times("<div>", 200000) + "x" + times("</div>", 200000));
}
void BM_Chapter10MB(benchmark::State& state) {
    sanitise(state, to_size(chapter_paragraph, 10 << 20));
}
void BM_UnclosedSpans10MB(benchmark::State& state) {
    sanitise(state, to_size("<span>x", 10 << 20));
}
void BM_TinyElements10MB(benchmark::State& state) {
    sanitise(state, to_size("<b>x</b>", 10 << 20));
}
void BM_MisnestedFormatting10MB(benchmark::State& state) {
    sanitise(state, to_size("<b><div>x</b>", 10 << 20));
}

} // namespace

BENCHMARK(BM_UnclosedSpans20k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnclosedSpans100k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NestedDivs200k)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Chapter10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_UnclosedSpans10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TinyElements10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MisnestedFormatting10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    return velmora::bench::run_benchmarks();
}
