// Commands of the AI settings screen and of the local-model set-up: the active and remembered provider
// configurations, the connection test, system information, the local server's status, the recommended
// models, model downloads with progress events, and the install answer.
#pragma once

#include "app/command.hpp"
#include "providers/endpoints.hpp"

namespace velmora::app {

void register_provider_commands(CommandRegistry& registry);

// The service addresses commands use: the injected ones, else the build's with the API client's cloud base.
providers::ProviderEndpoints provider_endpoints(const Services& services);

} // namespace velmora::app
