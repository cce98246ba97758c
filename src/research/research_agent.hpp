// The agent every research step asks: the Writer role over a provider built afresh from the stored
// settings, with the research run's own wording of the failures on the way.
#pragma once

#include "app/services.hpp"
#include "assistant/agent.hpp"

namespace velmora::research {

// Fails with "DB lock error: {}" for a poisoned lock, the database's text when the row cannot be read,
// "No LLM provider configured" without a stored provider, the JSON reader's text for a configuration that
// does not read, or the provider's own refusal.
Result<assistant::Agent> research_agent(const app::Services& services);

} // namespace velmora::research
