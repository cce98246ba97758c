// What the shell is built with: the program's identity, its one window, the embedded interface with
// its content security policy, and the updater's endpoint and key (build-time settings).
#pragma once

#include "common/result.hpp"
#include "shell/asset_table.hpp"

#include <string>
#include <vector>

namespace velmora::shell {

struct WindowConfiguration {
    std::string label;
    std::string url;
    std::string title;
    int width = 0;
    int height = 0;
};

struct ShellConfiguration {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::vector<WindowConfiguration> windows; // created when the shell starts
    AssetTable assets;
    std::string content_security_policy;
    std::string update_endpoint;
    std::string update_public_key;
};

ShellConfiguration build_shell_configuration();

// Builds it on a thread of its own with an 8 MiB stack, as a configuration with large tables needs;
// fails only when that thread cannot be created.
Result<ShellConfiguration> build_shell_configuration_on_own_thread();

} // namespace velmora::shell
