/*
 * Looks up the outcome scripted for each URL, with the map and the record of asked URLs under one
 * mutex.
 */
#include "fakes/scripted_window_scraper.hpp"

namespace velmora::testing {

void ScriptedWindowScraper::script(const std::string& url, Result<research::ScrapedContent> outcome) {
    std::lock_guard lock(m_mutex);
    // Scripting a URL again replaces its outcome; emplace would keep the old one.
    m_outcomes.insert_or_assign(url, std::move(outcome));
}

void ScriptedWindowScraper::clear() {
    std::lock_guard lock(m_mutex);
    m_outcomes.clear();
    m_asked.clear();
}

std::vector<std::string> ScriptedWindowScraper::asked() {
    std::lock_guard lock(m_mutex);
    return m_asked;
}

Result<research::ScrapedContent> ScriptedWindowScraper::scrape(const std::string& url) {
    std::lock_guard lock(m_mutex);
    // Recorded before the lookup, so unscripted URLs show up too.
    m_asked.push_back(url);
    if (auto found = m_outcomes.find(url); found != m_outcomes.end())
        return found->second;
    return fail("Scraping timeout after 15 seconds for URL: " + url);
}

} // namespace velmora::testing
