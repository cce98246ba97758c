// Commands of the AI settings screen and of the local-model set-up: the active and remembered provider
// configurations, the connection test, system information, the local server's status, the recommended
// models, model downloads with progress events, and the install answer.
#pragma once

#include "app/command.hpp"

namespace velmora::providers {

void register_provider_commands(app::CommandRegistry& registry);

} // namespace velmora::providers
