// From exec to the page's first paint: the program (its set-up, model and window) beside a bare WebKitGTK
// window showing the same embedded page, each started afresh, alternately. Both report the moment from
// the kernel's record of the process start, so exec and library loading count on both sides. Needs a
// display (scripts/run_bench gives it a virtual one). Goal: the program at most 1.5 times the bare window.
// Beside it, the program's first paint with a library of 20 and of 80 books of 100,000 words against its
// first paint with one such book: goal, the 20-book start at most 1.15 times the one-book start.
#include "child_process.hpp"
#include "common/paths.hpp"
#include "common/process_clock.hpp"
#include "library.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/asset_table.hpp"
#include "side_by_side.hpp"
#include "support/run_benchmarks.hpp"

#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <webkit2/webkit2.h>

using namespace velmora;

namespace {

constexpr int rounds = 5;

// The bare window: a default web context serving the same embedded files, the page, and nothing else.
int bare_window() {
    gtk_init(nullptr, nullptr);
    static shell::AssetTable assets(shell::embedded_assets());
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    shell::register_asset_scheme(context, assets);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);

    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* loaded, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED)
                             return;
                         g_signal_connect_after(loaded, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) {
                                                    std::printf("painted first %.0f ms\n",
                                                                process_age_ms().value_or(0));
                                                    std::fflush(stdout);
                                                    std::_Exit(0);
                                                    return FALSE;
                                                }),
                                                nullptr);
                     }),
                     nullptr);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "velmora://localhost/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 1;
}

// Starts a process and reads its output until a line tells its first paint; then stops it. None when it
// ends or stays silent for a minute.
std::optional<double> first_paint(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    static const std::regex painted("painted first ([0-9]+) ms");
    auto said = bench::run_until(argv, env, painted);
    if (!said)
        return std::nullopt;
    return std::stod(said->groups[1]);
}

std::string self() {
    return std::filesystem::read_symlink("/proc/self/exe").string();
}

void BM_FirstPaint(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display (run through scripts/run_bench)");
        return;
    }
    const auto program = (std::filesystem::path(self()).parent_path().parent_path() / "velmora").string();
    const auto data = std::filesystem::temp_directory_path() / fmt::format("velmora_bench_start_{}", ::getpid());
    const std::vector<std::string> env = {"XDG_DATA_HOME=" + data.string(), "VELMORA_LOG=info"};
    // A silent child ends the read (no restart of the interrupted read) instead of the benchmark.
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigaction(SIGALRM, &wake, nullptr);
    // A first start makes the library and the model's cached form, as an author's first start does.
    first_paint({program}, env);
    std::vector<double> ours, bare;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            auto mine = first_paint({program}, env);
            auto anchor = first_paint({self(), "--bare"}, {});
            if (!mine || !anchor) {
                state.SkipWithError("a start did not report its first paint");
                break;
            }
            ours.push_back(*mine);
            bare.push_back(*anchor);
        }
    }
    std::filesystem::remove_all(data);
    if (ours.empty())
        return;
    bench::Medians medians{bench::median(ours), bench::median(bare)};
    state.counters["velmora_ms"] = medians.work_ms;
    state.counters["bare_window_ms"] = medians.anchor_ms;
    state.counters["ratio"] = medians.ratio();
}
BENCHMARK(BM_FirstPaint)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstPaintBesideOneBook(benchmark::State& state) {
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no display (run through scripts/run_bench)");
        return;
    }
    const int books = static_cast<int>(state.range(0));
    const auto program = (std::filesystem::path(self()).parent_path().parent_path() / "velmora").string();
    const auto root = std::filesystem::temp_directory_path() / fmt::format("velmora_bench_start_{}", ::getpid());
    const auto one = root / "one", many = root / fmt::format("books_{}", books);
    if (!bench::make_library(one / app_identifier, 1) || !bench::make_library(many / app_identifier, books)) {
        state.SkipWithError("the libraries could not be made");
        return;
    }
    const std::vector<std::string> one_env = {"XDG_DATA_HOME=" + one.string(), "VELMORA_LOG=info"};
    const std::vector<std::string> many_env = {"XDG_DATA_HOME=" + many.string(), "VELMORA_LOG=info"};
    struct sigaction wake {};
    wake.sa_handler = [](int) {};
    sigaction(SIGALRM, &wake, nullptr);
    // A first start of each makes the model's cached form and brings the files into the page cache.
    first_paint({program}, one_env);
    first_paint({program}, many_env);
    for (auto _ : state) {
        auto medians = bench::alternate(
            rounds, [&] { return first_paint({program}, many_env); }, [&] { return first_paint({program}, one_env); });
        if (!medians)
            state.SkipWithError("a start did not report its first paint");
        else
            bench::record(state, *medians, "library", "one_book");
    }
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_FirstPaintBesideOneBook)->Arg(20)->Arg(80)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--bare")
        return bare_window();
    benchmark::Initialize(&argc, argv);
    return velmora::bench::run_benchmarks();
}
