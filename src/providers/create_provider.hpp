// Turns a stored configuration into a ready provider. Every AI command builds a fresh one per call, so
// a saved change takes effect at the next command.
#pragma once

#include "cloud/auth_manager.hpp"
#include "providers/endpoints.hpp"
#include "providers/llm_provider.hpp"
#include "providers/provider_config.hpp"

#include <memory>

namespace velmora::providers {

// Fails only for the Cloud variant without a session: "AuthManager required for Cloud provider".
Result<std::shared_ptr<LLMProvider>> create_provider(ProviderConfig config, std::shared_ptr<cloud::AuthManager> auth,
                                                     CloudEndpoint endpoint, const ProviderEndpoints& endpoints);

} // namespace velmora::providers
