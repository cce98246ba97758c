// The fixed table of command names the page may call, with the mode each runs in.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace velmora::app {

enum class CommandMode {
    AtOnce, // run on the calling (main) thread before dispatch returns
    Task,   // run on the task pool; answered when it ends
};

struct CommandEntry {
    std::string_view name;
    CommandMode mode;
};

const std::vector<CommandEntry>& command_table();

// Exact, case-sensitive match of the whole name.
std::optional<CommandMode> command_mode(std::string_view name);

} // namespace velmora::app
