// Timing the project's work beside its anchor. The machine is shared and noisy, so only figures taken
// side by side compare: the two run alternately, round after round, and each one's median goes into
// the benchmark's counters with the ratio between them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::bench {

inline double milliseconds_of(const std::function<void()>& run) {
    const auto start = std::chrono::steady_clock::now();
    run();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Medians {
    double work_ms = 0;
    double anchor_ms = 0;
    double ratio() const { return anchor_ms > 0 ? work_ms / anchor_ms : 0; }
};

// Runs that time themselves (a started process reporting its own moment), alternately `rounds` times
// each; none when a run reported no time.
inline std::optional<Medians> alternate(int rounds, const std::function<std::optional<double>()>& work,
                                        const std::function<std::optional<double>()>& anchor) {
    std::vector<double> work_times, anchor_times;
    for (int round = 0; round < rounds; ++round) {
        auto mine = work();
        auto theirs = anchor();
        if (!mine || !theirs)
            return std::nullopt;
        work_times.push_back(*mine);
        anchor_times.push_back(*theirs);
    }
    return Medians{median(work_times), median(anchor_times)};
}

// Records "<work>_ms", "<anchor>_ms" and "ratio" as the state's counters.
inline void record(benchmark::State& state, const Medians& medians, const std::string& work_name,
                   const std::string& anchor_name) {
    state.counters[work_name + "_ms"] = medians.work_ms;
    state.counters[anchor_name + "_ms"] = medians.anchor_ms;
    state.counters["ratio"] = medians.ratio();
}

// Runs `work` and `anchor` alternately `rounds` times each and records "<work>_ms", "<anchor>_ms" and
// "ratio" (work over anchor) as the state's counters.
inline Medians side_by_side(benchmark::State& state, int rounds, const std::string& work_name,
                            const std::function<void()>& work, const std::string& anchor_name,
                            const std::function<void()>& anchor) {
    std::vector<double> work_times, anchor_times;
    for (int round = 0; round < rounds; ++round) {
        work_times.push_back(milliseconds_of(work));
        anchor_times.push_back(milliseconds_of(anchor));
    }
    Medians medians{median(work_times), median(anchor_times)};
    record(state, medians, work_name, anchor_name);
    return medians;
}

// As side_by_side, for work whose time only it can tell (a child process that times its own work
// apart from its start): each run answers its own milliseconds.
inline Medians side_by_side_timed(benchmark::State& state, int rounds, const std::string& work_name,
                                  const std::function<double()>& work, const std::string& anchor_name,
                                  const std::function<double()>& anchor) {
    std::vector<double> work_times, anchor_times;
    for (int round = 0; round < rounds; ++round) {
        work_times.push_back(work());
        anchor_times.push_back(anchor());
    }
    Medians medians{median(work_times), median(anchor_times)};
    state.counters[work_name + "_ms"] = medians.work_ms;
    state.counters[anchor_name + "_ms"] = medians.anchor_ms;
    state.counters["ratio"] = medians.ratio();
    return medians;
}

} // namespace velmora::bench
