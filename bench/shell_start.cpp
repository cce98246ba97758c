// From exec to the page's first paint: the program (its set-up, model and window) beside a bare WebKitGTK
// window showing the same embedded page, each started afresh, alternately. Both report the moment from
// the kernel's record of the process start, so exec and library loading count on both sides. Needs a
// display (scripts/run_bench gives it a virtual one). Goal: the program at most 1.6 times the bare window.
#include "common/process_clock.hpp"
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

// Starts a process and reads its output (standard output and error together) until a line tells its
// first paint; then stops it. None when it ends or stays silent for a minute.
std::optional<double> first_paint(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(out[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        for (const auto& setting : env)
            ::putenv(const_cast<char*>(setting.c_str()));
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    static const std::regex painted("painted first ([0-9]+) ms");
    std::optional<double> found;
    std::string text;
    char buffer[4096];
    alarm(60);
    for (ssize_t n; !found && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
        if (std::smatch match; std::regex_search(text, match, painted))
            found = std::stod(match[1]);
    }
    alarm(0);
    ::kill(pid, SIGTERM);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return found;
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

} // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--bare")
        return bare_window();
    benchmark::Initialize(&argc, argv);
    return velmora::bench::run_benchmarks();
}
