// The one road from the stored provider choice to a ready provider, for every command that asks a
// language model: the active row is read (its key from the secret store once the database lock is let
// go), the stored configuration is read and, where the command says so, its model replaced, then the
// provider is built.
#pragma once

#include "app/services.hpp"
#include "providers/llm_provider.hpp"
#include "providers/provider_config.hpp"

#include <memory>
#include <optional>
#include <string>

namespace velmora::assistant {

// A model chosen by the command instead of the stored one.
struct ModelOverride {
    enum class Applies {
        CloudOnly, // only a Cloud configuration takes the model; the others keep theirs
        Every,     // every kind of configuration takes it
    };
    Applies applies;
    std::string model;
};

struct ActiveProvider {
    providers::ProviderKind kind;
    std::shared_ptr<providers::LLMProvider> provider;
};

// Fails with "poisoned lock: another task failed inside", the database's text, "No LLM provider
// configured. Please configure in settings.", "Invalid provider config: {reader's message}" or the
// provider's own refusal (a Cloud provider without a session handle). Nothing is sent anywhere.
Result<ActiveProvider> active_provider(const app::Services& services, providers::CloudEndpoint endpoint,
                                       const std::optional<ModelOverride>& model = std::nullopt);

} // namespace velmora::assistant
