// What the shell is built with: the program's version, its one window, the embedded interface, and the
// updater's endpoint and key (build-time settings).
#pragma once

#include "common/result.hpp"
#include "shell/asset_table.hpp"

#include <string>
#include <vector>

namespace velmora::shell {

struct WindowConfiguration {
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
};

struct ShellConfiguration {
    std::string version;
    std::vector<WindowConfiguration> windows; // created when the shell starts
    AssetTable assets;
    std::string update_endpoint;
    std::string update_public_key;
};

ShellConfiguration build_shell_configuration();

// Builds it on a thread of its own with an 8 MiB stack. Nothing in it needs a deep stack (its tables are
// constant data built in place); the thread keeps the start's order and its failure message ("unable to
// create thread with 8MiB stack"), which is all this can fail with.
Result<ShellConfiguration> build_shell_configuration_on_own_thread();

} // namespace velmora::shell
