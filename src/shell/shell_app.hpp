// Start-up of the desktop program after the process-wide settings: logging, the window system, the
// shell's configuration, the set-up step (before any window is shown), the command dispatcher with
// its task pool, the bridge and its operations, then the window's event loop.
#pragma once

#include <string>

namespace velmora::shell {

// Runs until the window closes; the process ends from inside (exit status of the loop, 0 normally).
[[noreturn]] void run(int argc, char** argv);

// A fatal stop: the message on standard error, one crash report (at most 2 s), exit status 101.
[[noreturn]] void fatal_stop(const std::string& message);

} // namespace velmora::shell
