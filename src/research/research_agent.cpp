#include "research/research_agent.hpp"

#include "database/provider_settings.hpp"
#include "providers/create_provider.hpp"
#include "providers/provider_config.hpp"

#include <fmt/format.h>

namespace velmora::research {

Result<assistant::Agent> research_agent(const app::Services& services) {
    std::optional<database::operations::ProviderSettings> row;
    {
        auto db = services.db.lock();
        if (!db)
            return fail(fmt::format("DB lock error: {}", db.error().message));
        // The one reader of the provider row, so a hosted provider gets its key back from the secret store.
        row = TRY(database::operations::get_llm_settings(db->conn(), services.secrets));
    }
    if (!row)
        return fail(ErrorCode::NotFound, "No LLM provider configured");
    auto config = TRY(providers::read_provider_config(row->config));
    auto provider = TRY(providers::create_provider(std::move(config), services.auth, providers::CloudEndpoint::Chat,
                                                   services.endpoints));
    return assistant::Agent{std::move(provider), assistant::AgentKind::Writer};
}

} // namespace velmora::research
