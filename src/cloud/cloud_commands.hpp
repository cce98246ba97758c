// The cloud session's commands, and the sign-in the shell offers as its own operation.
#pragma once

#include "app/command.hpp"
#include "cloud/sign_in.hpp"

namespace velmora::cloud {

void register_cloud_commands(app::CommandRegistry& registry);

// The shell's "plugin:cloud|login": signs in through the desktop browser (opened with `opener`) and
// answers the session's status as the status command does, {"connected":true}.
Result<std::string> cloud_login(app::Services& services, BrowserOpener opener, SignInOptions options = {});

} // namespace velmora::cloud
