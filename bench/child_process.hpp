// Runs one side of a comparison as a child process of the benchmark and reports its wall time and peak
// resident memory (the kernel's account for that child alone, from wait4). Our own side is the
// benchmark program run again with a mode argument, so both sides start from a fresh process.
#pragma once

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
#include <optional>
#include <regex>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace velmora::bench {

// A run over its bound fails the benchmark program (so `make bench` reports it) and says why.
inline void report_over_bound(benchmark::State& state, std::string why) {
    std::cerr << "over the bound: " << why << '\n';
    static std::string kept; // the framework keeps the pointer
    kept = std::move(why);
    state.SkipWithError(kept.c_str());
}

struct ChildRun {
    bool ok = false;     // exited with status 0
    double seconds = 0;  // wall time from fork to exit
    double peak_mib = 0; // peak resident set of the child
    std::string output;  // what the child wrote to its standard output
};

// argv[0] is looked up on PATH. Standard error goes to /dev/null.
inline ChildRun run_child(const std::vector<std::string>& argv) {
    ChildRun run;
    int out[2];
    if (::pipe(out) != 0)
        return run;
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> args;
        for (const auto& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// What a started process said that ended the wait: the first match of the pattern in its output, and the
// wall time from the start to the moment it was read.
struct Announcement {
    std::vector<std::string> groups; // the whole match, then each group
    double elapsed_ms = 0;
};

// Starts argv[0] (a path) with `env` added, reads its standard output and error together until the
// pattern matches, then stops it with `stop`. None when it ends first or stays silent for a minute
// (the caller lets SIGALRM interrupt the read without ending the benchmark).
inline std::optional<Announcement> run_until(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                             const std::regex& pattern, int stop = SIGTERM) {
    int out[2];
    if (::pipe(out) != 0)
        return std::nullopt;
    const auto start = std::chrono::steady_clock::now();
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
    std::optional<Announcement> found;
    std::string text;
    char buffer[4096];
    ::alarm(60);
    for (ssize_t n; !found && (n = ::read(out[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
        if (std::smatch match; std::regex_search(text, match, pattern)) {
            found.emplace();
            found->elapsed_ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            for (const auto& group : match)
                found->groups.push_back(group.str());
        }
    }
    ::alarm(0);
    ::kill(pid, stop);
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return found;
}

// The benchmark program itself, for our side of a comparison.
inline std::string self_executable() {
    return "/proc/self/exe";
}

} // namespace velmora::bench
