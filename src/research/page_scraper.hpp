// One result page of a research run, researched for the question: fetched over HTTP and its article
// read, rendered in a hidden window when that gives too little, summarised for the question by the model
// and tested for relevance.
#pragma once

#include "app/services.hpp"
#include "common/http_client.hpp"
#include "common/result.hpp"
#include "database/records.hpp"
#include "research/research_source.hpp"
#include "research/window_scraper.hpp"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::research {

// Fewer words than this from HTTP, and a window is tried as well.
inline constexpr std::size_t window_retry_words = 200;
// Fewer words than this in the end, and the page is dropped.
inline constexpr std::size_t minimum_words = 50;
// The model sees at most this many words of a page.
inline constexpr std::size_t summary_input_words = 3000;
// A page without a model summary is summarised by its first characters.
inline constexpr std::size_t fallback_summary_characters = 500;

// The pieces of the text between runs of Unicode White_Space.
std::size_t count_words(std::string_view text);
// The first `limit` words joined by single spaces.
std::string first_words(std::string_view text, std::size_t limit);

// The page over HTTP: its article's title and text, else the whole page as text. Fails with "HTTP request
// failed: {}", "Failed to read response body: {}" or "Invalid URL: {}". The body is read up to the page
// limit, and a page that sends nothing for the idle limit, or has not ended within `time_limit`, fails as
// a request.
// Only addresses the reach lets through are connected to.
Result<ScrapedContent> try_http_scraping(const std::string& url, std::chrono::milliseconds time_limit,
                                         http::Reach reach);

// The trimmed text of the page's first title element (empty when that is empty), or "Untitled".
std::string extract_title_from_html(std::string_view html);

// The page in a hidden window; fails at once without one.
Result<ScrapedContent> try_window_scraping(WindowScraper* windows, const std::string& url);

// HTTP first (within `time_limit`, to addresses the reach lets through); a failure or a blank text falls
// back to a window.
Result<ScrapedContent> scrape_url(const std::string& url, WindowScraper* windows, std::chrono::milliseconds time_limit,
                                  http::Reach reach);

// The model's summary of the page for the question, trimmed. Fails with the research agent's errors or
// the provider's.
Result<std::string> summarize_content(std::string_view content, std::string_view query,
                                      const std::optional<database::Book>& book, const app::Services& services);

// What one URL of a run needs: its place in the run's list, the run's query and book, and the run's end.
struct UrlStep {
    std::string url;
    std::size_t position = 0; // from 0
    std::size_t url_count = 0;
    std::string query;
    std::optional<database::Book> book;
    // The page's fetch ends by then, or by the page deadline, whichever comes first.
    std::chrono::steady_clock::time_point run_end = std::chrono::steady_clock::time_point::max();
};

// The whole step for one URL: a web source, or "Scraping failed: {}", "Content too short" or "Not relevant".
Result<ResearchSource> research_url(const UrlStep& step, const app::Services& services);

} // namespace velmora::research
