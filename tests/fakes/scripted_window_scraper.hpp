// A hidden-window scraper without windows: each URL gets the page or the error a test scripted for it, and
// every URL asked is recorded, so a test sees which pages needed a window.
#pragma once

#include "research/window_scraper.hpp"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::testing {

class ScriptedWindowScraper final : public research::WindowScraper {
public:
    // What a window shows for `url`: its title and text, or an error.
    void script(const std::string& url, Result<research::ScrapedContent> outcome);
    void clear();
    // Every URL asked so far, oldest first.
    std::vector<std::string> asked();

    // An unscripted URL fails the way a window that never reported does.
    Result<research::ScrapedContent> scrape(const std::string& url) override;

private:
    std::mutex m_mutex;
    std::map<std::string, Result<research::ScrapedContent>> m_outcomes;
    std::vector<std::string> m_asked;
};

} // namespace velmora::testing
