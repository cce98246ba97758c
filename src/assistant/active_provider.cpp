/*
 * Turns the stored provider row into a ready provider, going through parsing, model replacement
 * and construction and returning at the first step that fails.
 */
#include "assistant/active_provider.hpp"

#include "providers/create_provider.hpp"
#include "providers/settings_access.hpp"

#include <fmt/format.h>

namespace velmora::assistant {

Result<ActiveProvider> active_provider(const app::Services& services, providers::CloudEndpoint endpoint,
                                       const std::optional<ModelOverride>& model) {
    auto row = TRY(providers::read_active_provider_settings(services.db, services.secrets));
    if (!row)
        return fail(ErrorCode::NotFound, "No LLM provider configured. Please configure in settings.");
    auto config = providers::read_provider_config(row->config);
    if (!config)
        return fail(ErrorCode::Json, fmt::format("Invalid provider config: {}", config.error().message));
    // Without an override, or with CloudOnly on another kind of configuration, the stored model
    // stays.
    if (model && (model->applies == ModelOverride::Applies::Every || config->kind == providers::ProviderKind::Cloud))
        config->model = model->model;
    // Copied out first, because the next line moves the configuration into the factory.
    auto kind = config->kind;
    auto provider = TRY(providers::create_provider(std::move(*config), services.auth, endpoint, services.endpoints));
    return ActiveProvider{kind, std::move(provider)};
}

} // namespace velmora::assistant
