#include "research/research_agent.hpp"

#include "providers/create_provider.hpp"
#include "providers/provider_config.hpp"
#include "providers/settings_access.hpp"

#include <fmt/format.h>

namespace velmora::research {

Result<assistant::Agent> research_agent(const app::Services& services) {
    // A poisoned lock is reported in the research task's words; the lock is let go at once.
    if (auto db = services.db.lock(); !db)
        return fail(fmt::format("DB lock error: {}", db.error().message));
    // The one reader of the provider row, so a hosted provider gets its key back from the secret store.
    auto row = TRY(providers::read_active_provider_settings(services.db, services.secrets));
    if (!row)
        return fail(ErrorCode::NotFound, "No LLM provider configured");
    auto config = TRY(providers::read_provider_config(row->config));
    auto provider = TRY(providers::create_provider(std::move(config), services.auth, providers::CloudEndpoint::Chat,
                                                   services.endpoints));
    return assistant::Agent{std::move(provider), assistant::AgentKind::Writer};
}

} // namespace velmora::research
