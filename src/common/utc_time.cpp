/*
 * Formats a time point by splitting it into whole seconds, which fmt prints, and a nanosecond
 * remainder, from which the chosen style makes the fraction.
 */
#include "common/utc_time.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

namespace velmora {

std::string utc_text(std::chrono::system_clock::time_point time, UtcStyle style) {
    using namespace std::chrono;
    // floor rounds towards the past, so the remainder is never negative: half a second before 1970
    // gives second -1 and 500,000,000 ns.
    auto seconds_part = floor<seconds>(time);
    auto nanos = duration_cast<nanoseconds>(time - seconds_part).count();
    auto text = fmt::format("{:%Y-%m-%dT%H:%M:%S}", fmt::gmtime(system_clock::to_time_t(seconds_part)));
    if (style == UtcStyle::Milliseconds)
        return fmt::format("{}.{:03}Z", text, nanos / 1'000'000);
    if (nanos > 0) {
        auto fraction = fmt::format("{:09}", nanos);
        // 1,500,000 ns is padded to 001500000; grouping keeps 001500, trimming keeps 0015.
        if (style == UtcStyle::Rfc3339Grouped)
            fraction.resize(nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9);
        else
            fraction.erase(fraction.find_last_not_of('0') + 1);
        text += '.';
        text += fraction;
    }
    return text + "+00:00";
}

} // namespace velmora
