// How long this process has run, from the kernel's record of its start: what a start costs as the user
// sees it, exec included, which a clock started in main() would miss.
#pragma once

#include <optional>

namespace velmora {

// Milliseconds since the process started (10 ms steps, the kernel's clock tick); none when /proc cannot
// tell.
std::optional<double> process_age_ms();

} // namespace velmora
