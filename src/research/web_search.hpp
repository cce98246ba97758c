// Finding pages for a research question: the cloud's web search while a session is held, else the
// search engine's HTML results page, read the way a browser would read it.
#pragma once

#include "common/result.hpp"
#include "research/search_settings.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cloud {
class APIClient;
class AuthManager;
} // namespace velmora::cloud

namespace velmora::research {

// Outside pages are read up to this much (the rest is never fetched), and a fetch that receives nothing
// for the idle limit fails, so no page can exhaust memory or hold a run for ever.
inline constexpr std::size_t page_body_limit = 10 * 1024 * 1024;
inline constexpr std::chrono::seconds page_idle_limit{30};

struct TavilySearch {
    std::vector<std::string> urls; // every result's address, in reply order
    bool success = false;          // false: the search failed (logged) and the HTML search follows
};

// The cloud's search, sent once with the session's token when one is held. Never an error: failures are
// logged and leave `success` false.
TavilySearch search_tavily(std::string_view query, const cloud::AuthManager& session, const cloud::APIClient& api);

// The search engine's HTML results page for the query: one to three usable result addresses in page
// order. Fails with "Failed to fetch DuckDuckGo: {}", "Failed to read response: {}" or "No search results
// found for query: {}".
Result<std::vector<std::string>> search_ddg_html(std::string_view query, const SearchSettings& settings);

// The address a result link leads to: the percent-decoded "uddg=" value of its href (none when that is not
// UTF-8), else the href itself when it is an http or https address.
std::optional<std::string> extract_ddg_url(std::string_view href);

// True for an http or https address that holds none of the blocked domains (compared as they are written).
bool is_valid_result_url(std::string_view url, const std::vector<std::string>& blocked_domains);

} // namespace velmora::research
