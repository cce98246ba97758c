// Points in time as UTC text, for stored records and outgoing reports.
#pragma once

#include <chrono>
#include <string>

namespace velmora {

enum class UtcStyle {
    // RFC 3339 with "+00:00" and only the fractional digits needed: "2026-12-17T14:22:49.5+00:00";
    // whole seconds have none.
    Rfc3339,
    // RFC 3339 with "+00:00" and the fraction in whole groups: 3 digits when it is whole milliseconds,
    // else 6 when whole microseconds, else 9; whole seconds have none.
    Rfc3339Grouped,
    // Always three fractional digits and "Z": "2026-12-17T14:22:49.500Z".
    Milliseconds,
};

std::string utc_text(std::chrono::system_clock::time_point time, UtcStyle style);

} // namespace velmora
