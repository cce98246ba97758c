#include "assistant/active_provider.hpp"

#include "database/provider_settings.hpp"
#include "providers/create_provider.hpp"

#include <fmt/format.h>

namespace velmora::assistant {

Result<ActiveProvider> active_provider(const app::Services& services, providers::CloudEndpoint endpoint,
                                       const std::optional<ModelOverride>& model) {
    std::optional<database::operations::ProviderSettings> row;
    {
        auto db = TRY(services.db.lock());
        row = TRY(database::operations::get_llm_settings(db.conn(), services.secrets));
    }
    if (!row)
        return fail(ErrorCode::NotFound, "No LLM provider configured. Please configure in settings.");
    auto config = providers::read_provider_config(row->config);
    if (!config)
        return fail(ErrorCode::Json, fmt::format("Invalid provider config: {}", config.error().message));
    if (model && (model->applies == ModelOverride::Applies::Every || config->kind == providers::ProviderKind::Cloud))
        config->model = model->model;
    auto kind = config->kind;
    auto provider = TRY(providers::create_provider(std::move(*config), services.auth, endpoint, services.endpoints));
    return ActiveProvider{kind, std::move(provider)};
}

} // namespace velmora::assistant
