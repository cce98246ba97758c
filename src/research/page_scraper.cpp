/*
 * Takes one search result from its address to a summarized source. research_url leads: it has
 * scrape_url fetch the page over HTTP, with a window as the fallback, tries a window again when
 * the text is short, and then asks the model for a summary. The HTTP path decodes the body,
 * extracts the article and falls back to the whole page as plain text. Word counts decide whether
 * a page is retried or dropped, so the scraping must be finished before the summary is made.
 */
#include "research/page_scraper.hpp"

#include "assistant/context_builder.hpp"
#include "assistant/prompts.hpp"
#include "common/html.hpp"
#include "common/http_client.hpp"
#include "common/log.hpp"
#include "common/unicode.hpp"
#include "research/article_extractor.hpp"
#include "research/charset.hpp"
#include "research/html_to_text.hpp"
#include "research/html_walk.hpp"
#include "research/research_agent.hpp"
#include "research/search_settings.hpp"
#include "research/web_search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace velmora::research {

namespace {

constexpr std::string_view scraper_target = log::target<"ai::scraper">;
constexpr std::string_view research_target = log::target<"research_commands">;

// Words in a summary that mean the model found nothing for the question.
constexpr std::array<std::string_view, 4> irrelevance_phrases{"not relevant", "not related", "irrelevant",
                                                              "does not contain"};

// Calls `use` with each word of the text, in order, until it answers false.
template<class Use>
void for_each_word(std::string_view text, Use use) {
    std::size_t at = 0;
    // npos means that the scan stands between words; any other value is where the current word
    // began.
    std::size_t word_start = std::string_view::npos;
    while (at < text.size()) {
        auto decoded = unicode::decode_at(text, at);
        if (unicode::is_white_space(decoded.code_point)) {
            if (word_start != std::string_view::npos && !use(text.substr(word_start, at - word_start)))
                return;
            word_start = std::string_view::npos;
        } else if (word_start == std::string_view::npos) {
            word_start = at;
        }
        // Steps by whole characters, so a word is never cut inside a multi-byte sequence.
        at += decoded.length;
    }
    // The last word has no white space after it to end it in the loop. Its answer no longer
    // matters.
    if (word_start != std::string_view::npos)
        use(text.substr(word_start));
}

// The underscore form is tested apart because the phrases, written with spaces, would miss it. It
// counts only at the start, the phrases anywhere.
bool marked_not_relevant(std::string_view summary) {
    auto lowered = unicode::to_lower(summary);
    if (lowered.starts_with("not_relevant"))
        return true;
    for (auto phrase : irrelevance_phrases)
        if (lowered.find(phrase) != std::string::npos)
            return true;
    return false;
}

// The dots are added however short the content is.
std::string fallback_summary(std::string_view content) {
    return std::string(unicode::first_characters(content, fallback_summary_characters)) + "...";
}

} // namespace

std::size_t count_words(std::string_view text) {
    std::size_t count = 0;
    for_each_word(text, [&](std::string_view) {
        ++count;
        return true;
    });
    return count;
}

// White space between words, line breaks included, becomes one space: "a  b c" with a limit of 2
// gives "a b". A limit of 0 gives an empty string.
std::string first_words(std::string_view text, std::size_t limit) {
    std::string out;
    std::size_t taken = 0;
    for_each_word(text, [&](std::string_view word) {
        // Refusing the word after the limit ends the scan, so the rest of a long page is not read.
        if (taken == limit)
            return false;
        if (taken++ > 0)
            out += ' ';
        out += word;
        return true;
    });
    return out;
}

Result<ScrapedContent> try_http_scraping(const std::string& url, std::chrono::milliseconds time_limit,
                                         http::Reach reach) {
    http::Request request;
    request.url = url;
    request.reach = reach;
    request.idle_limit = page_idle_limit;
    request.time_limit = time_limit;
    auto stream = http::Client().open(request);
    if (!stream)
        return fail(ErrorCode::Network, fmt::format("HTTP request failed: {}", stream.error().message));
    // The status plays no part: an error page's text is researched like any other.
    auto body = (*stream)->read_up_to(page_body_limit);
    if (!body) {
        // A page that stops sending fails the request itself, however much of it came.
        auto prefix = body.error().code == ErrorCode::TimedOut ? "HTTP request failed" : "Failed to read response body";
        return fail(ErrorCode::Network, fmt::format("{}: {}", prefix, body.error().message));
    }
    auto content_type = (*stream)->header("Content-Type");
    // Body and header have been read, so the stream is released before the decoding and parsing.
    stream->reset();
    auto page = decode_body(*body, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
    *body = std::string();
    if (auto scheme = http::absolute_url_scheme(url); !scheme)
        return fail(fmt::format("Invalid URL: {}", scheme.error().message));

    ScrapedContent scraped{url, {}, {}, true};
    // A title found here is used even when empty; "Untitled" comes only from the branch below.
    if (auto article = extract_article(page)) {
        scraped.title = std::move(article->title);
        scraped.content = std::move(article->text);
    } else {
        // A page without an article is not a failure. The plain text may still be blank, which
        // scrape_url checks for.
        log::error(scraper_target, "Article extraction failed ({}), using the page's plain text instead",
                   article.error().message);
        scraped.content = html_to_text(page, 100);
        scraped.title = extract_title_from_html(page);
    }
    return scraped;
}

// The first <title> in document order decides. One that is present but blank gives an empty
// string, not "Untitled".
std::string extract_title_from_html(std::string_view html) {
    auto document = html::Document::parse(html);
    std::optional<std::string> title;
    for_each_element(document.document(), [&](const html::NodeRef& element) {
        if (element.name() != "title")
            return Walk::Continue;
        title = std::string(unicode::trim_white_space(element.text_content()));
        return Walk::Stop;
    });
    return title ? std::move(*title) : std::string("Untitled");
}

Result<ScrapedContent> try_window_scraping(WindowScraper* windows, const std::string& url) {
    // A null scraper is a valid state, and callers treat it like any other failed window attempt.
    if (!windows)
        return fail("Failed to create hidden window: this process has no windows");
    return windows->scrape(url);
}

// A window is tried both when the request fails and when it brings only blank text. The time limit
// covers the HTTP attempt alone; the window is not given it.
Result<ScrapedContent> scrape_url(const std::string& url, WindowScraper* windows, std::chrono::milliseconds time_limit,
                                  http::Reach reach) {
    auto scraped = try_http_scraping(url, time_limit, reach);
    if (!scraped) {
        log::error(scraper_target, "HTTP scraping failed for {}: {}", url, scraped.error().message);
    } else if (!unicode::is_blank(scraped->content)) {
        log::info(scraper_target, "Successfully scraped {} via HTTP", url);
        return scraped;
    } else {
        log::info(scraper_target, "HTTP scraping returned empty content for {}", url);
    }
    log::info(scraper_target, "Falling back to window scraping for {}", url);
    return try_window_scraping(windows, url);
}

// Only the first words of the content reach the model. A failure here does not lose the page, as
// research_url then uses fallback_summary.
Result<std::string> summarize_content(std::string_view content, std::string_view query,
                                      const std::optional<database::Book>& book, const app::Services& services) {
    auto agent = TRY(research_agent(services));
    auto words = first_words(content, summary_input_words);
    auto prompt = assistant::prompts::fill(assistant::prompts::research_summary, {query, words});
    assistant::ContextBuilder builder(services);
    assistant::ContextData context;
    context.book = book;
    auto reply = TRY(agent.generate(builder, context, prompt));
    return std::string(unicode::trim_white_space(reply));
}

// Fails, and so yields no source, for an address that is not a web page, a failed scrape, too few
// words or a page judged not relevant. A failed summary is not among these.
Result<ResearchSource> research_url(const UrlStep& step, const app::Services& services) {
    const std::string& url = step.url;
    // The position counts from 0, so the first of five pages is logged as 1/5.
    log::info(research_target, "Scraping URL {}/{}: {}", step.position + 1, step.url_count, url);
    // Only web pages are fetched or opened, whatever the search handed back.
    if (!http::is_web_address(url))
        return fail("Scraping failed: only http and https pages are fetched");

    auto time_limit = services.search.page_deadline;
    // max() stands for a run without an end. Otherwise the shorter time holds: a page deadline of
    // 30 s with 12 s of the run left gives 12 s.
    if (step.run_end != std::chrono::steady_clock::time_point::max())
        time_limit = std::min(time_limit, std::chrono::duration_cast<std::chrono::milliseconds>(
                                              step.run_end - std::chrono::steady_clock::now()));
    // Once the run's end has passed, the remaining time is zero or negative; the floor of 1 ms
    // keeps the limit positive.
    auto scraped = scrape_url(url, services.window_scraper, std::max(time_limit, std::chrono::milliseconds(1)),
                              services.outside_reach());
    // scrape_url has tried the window by now, so this error is the window's.
    if (!scraped) {
        log::error(research_target, "HTTP scraping failed for {}: {}", url, scraped.error().message);
        return fail(fmt::format("Scraping failed: {}", scraped.error().message));
    }
    ScrapedContent final_content = std::move(*scraped);
    std::size_t words = count_words(final_content.content);
    if (words < window_retry_words) {
        log::info(research_target, "Low word count ({}), trying window scraping for {}", words, url);
        auto rendered = try_window_scraping(services.window_scraper, url);
        if (!rendered) {
            log::error(research_target, "Window scraping also failed: {}", rendered.error().message);
        } else {
            std::size_t rendered_words = count_words(rendered->content);
            log::info(research_target, "Window scraping got {} words", rendered_words);
            // The rendered page must have strictly more words; on a tie, or if the window fails,
            // the first text stays.
            if (rendered_words > words) {
                final_content = std::move(*rendered);
                words = rendered_words;
            }
        }
    }
    log::info(research_target, "Final scraped {} words from {}", words, url);
    // Checked only after the retry, so a short page has had its chance in a window.
    if (words < minimum_words) {
        log::info(research_target, "Content too short, skipping");
        return fail("Content too short");
    }

    std::string summary;
    if (auto made = summarize_content(final_content.content, step.query, step.book, services); !made) {
        log::error(research_target, "Summarization failed: {}", made.error().message);
        // Without a usable reply the source is kept with the start of its text, and the relevance
        // check, meant for the model's words, is skipped.
        summary = fallback_summary(final_content.content);
    } else if (marked_not_relevant(*made)) {
        log::info(research_target, "AI marked content as not relevant: {}", url);
        return fail("Not relevant");
    } else {
        summary = std::move(*made);
    }
    // Title and content are moved out only here, after the summary has been made from them.
    return ResearchSource{url,
                          std::move(final_content.title),
                          std::move(final_content.content),
                          std::move(summary),
                          words >= minimum_words,
                          std::string(source_type_web)};
}

} // namespace velmora::research
