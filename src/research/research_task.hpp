// A research run: one question about a book answered from the model's knowledge, or from the web, with
// every result page researched in a task of its own.
#pragma once

#include "app/services.hpp"
#include "app/task_pool.hpp"
#include "common/result.hpp"
#include "database/records.hpp"
#include "research/research_source.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::research {

// The web search query: the question refined by the model from the book's details and the passages
// nearest the question, or the question itself when there is nothing to refine it with.
Result<std::string> refine_query_with_context(std::string_view query, const std::optional<database::Book>& book,
                                              std::string_view book_id, const app::Services& services);

// True when the model says the question needs the web ("SEARCH" anywhere in its upper-cased reply).
Result<bool> should_use_web_search(std::string_view query, const std::optional<database::Book>& book,
                                   const app::Services& services);

// The model's own answer as one source: from the cloud's knowledge path while a session is held, else
// (or when that fails) from the configured provider.
Result<ResearchSource> generate_direct_answer(std::string_view query, const std::optional<database::Book>& book,
                                              const app::Services& services);

// The whole run. Pages are researched on `pool`, all started before the first is awaited, and awaited in
// the order of their URLs. Fails with "poisoned lock: another task failed inside", "Search failed: {}" or
// "No sources could be scraped successfully".
Result<std::vector<ResearchSource>> run_research_task(std::string_view query, std::string_view book_id,
                                                      const app::Services& services, app::TaskPool& pool);

} // namespace velmora::research
