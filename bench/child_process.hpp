// Runs one side of a comparison as a child process of the benchmark and reports its wall time and peak
// resident memory (the kernel's account for that child alone, from wait4). Our own side is the
// benchmark program run again with a mode argument, so both sides start from a fresh process.
#pragma once

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <iostream>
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

// The benchmark program itself, for our side of a comparison.
inline std::string self_executable() {
    return "/proc/self/exe";
}

} // namespace velmora::bench
