// The database's current-time text ("2025-03-01 10:00:05", UTC, whole seconds) in the unit of the
// index rows' write times: milliseconds since the Unix epoch.
#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <string_view>

namespace velmora::manuscript {

// The start of the named second. Any other form fails with "Invalid snapshot time: {text}".
Result<std::int64_t> database_time_to_ms(std::string_view text);

} // namespace velmora::manuscript
