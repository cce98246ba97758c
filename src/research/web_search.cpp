/*
 * Turns a question into a short list of page addresses, through a JSON search endpoint or by
 * reading the links of a search engine's HTML page. The two searches fail differently:
 * search_tavily logs the failure and returns an empty result with `success` unset, while
 * search_ddg_html returns an error. The HTML path decodes the page, walks its elements for result
 * links, and passes each href through extract_ddg_url and then is_valid_result_url before keeping
 * it.
 */
#include "research/web_search.hpp"

#include "cloud/api_client.hpp"
#include "cloud/api_paths.hpp"
#include "cloud/api_records.hpp"
#include "common/html.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/unicode.hpp"
#include "research/charset.hpp"
#include "research/html_walk.hpp"

#include <fmt/format.h>

namespace velmora::research {

namespace {

constexpr std::string_view target = log::target<"research_commands">;
constexpr std::size_t max_html_results = 3;

// Compares whole class tokens, so "result__a" does not match "result__a2". With "big result__a"
// the first pass cuts "big" and leaves " result__a"; the second skips the space and matches. A
// missing, empty or blank attribute gives false.
bool has_class(const html::NodeRef& element, std::string_view wanted) {
    auto classes = element.attribute("class");
    if (!classes)
        return false;
    std::string_view rest = *classes;
    constexpr std::string_view spaces = " \t\n\f\r";
    while (!rest.empty()) {
        auto start = rest.find_first_not_of(spaces);
        if (start == std::string_view::npos)
            break;
        rest = rest.substr(start);
        auto end = rest.find_first_of(spaces);
        if (rest.substr(0, end) == wanted)
            return true;
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    }
    return false;
}

} // namespace

TavilySearch search_tavily(std::string_view query, const cloud::AuthManager& session, const cloud::APIClient& api) {
    log::info(target, "Authenticated session detected. Attempting Tavily search...");
    auto request = api.request(http::Method::Post, cloud::api_paths::web_search);
    // Without a token the request still goes out, just without the bearer header.
    if (auto token = session.get_jwt())
        request.headers.push_back(http::bearer(*token));
    request.headers.push_back(http::json_content_type());
    json::ordered body;
    body["query"] = std::string(query);
    request.body = json::compact(body);

    auto response = http::Client().send(request);
    if (!response) {
        log::error(target, "Tavily request failed: {}", response.error().message);
        return {};
    }
    if (!response->success()) {
        log::error(target, "Tavily endpoint returned error: {}", http::status_text(response->status));
        return {};
    }
    auto urls = cloud::read_tavily_response(response->body);
    if (!urls) {
        log::error(target, "Failed to parse Tavily response: {}", urls.error().message);
        return {};
    }
    log::info(target, "Tavily search successful. Found {} URLs.", urls->size());
    // Success means that the reply was read, not that it held results: an empty list still returns
    // true.
    return TavilySearch{std::move(*urls), true};
}

Result<std::vector<std::string>> search_ddg_html(std::string_view query, const SearchSettings& settings) {
    http::Request request;
    request.url = settings.html_base + "/html/?q=" + http::percent_encode(query);
    request.idle_limit = page_idle_limit;
    request.time_limit = settings.page_deadline;
    auto stream = http::Client().open(request);
    if (!stream)
        return fail(ErrorCode::Network, fmt::format("Failed to fetch DuckDuckGo: {}", stream.error().message));
    // The status plays no part: an error page is read like any other.
    auto body = (*stream)->read_up_to(page_body_limit);
    if (!body)
        return fail(ErrorCode::Network, fmt::format("Failed to read response: {}", body.error().message));
    // Asked for before the reset below, which destroys the stream.
    auto content_type = (*stream)->header("Content-Type");
    stream->reset();
    auto text = decode_body(*body, content_type ? std::optional<std::string_view>(*content_type) : std::nullopt);
    // clear() alone keeps the capacity; the raw page, up to 10 MiB, need not stay in memory beside
    // its decoded text and parsed tree.
    body->clear();
    body->shrink_to_fit();

    auto document = html::Document::parse(text);
    std::vector<std::string> urls;
    for_each_element(document.document(), [&](const html::NodeRef& element) {
        if (!has_class(element, "result__a"))
            return Walk::Continue;
        auto href = element.attribute("href");
        if (!href)
            return Walk::Continue;
        auto url = extract_ddg_url(*href);
        // The decoded value can hold any scheme, so it is checked here; a rejected link does not
        // count towards the three.
        if (url && is_valid_result_url(*url, settings.blocked_domains))
            urls.push_back(std::move(*url));
        return urls.size() < max_html_results ? Walk::Continue : Walk::Stop;
    });
    if (urls.empty())
        return fail(ErrorCode::NotFound, fmt::format("No search results found for query: {}", query));
    return urls;
}

// The value is cut at "&" before decoding, so an encoded "%26" inside the target survives:
// "uddg=a%2Fb%26c&x=1" is cut to "a%2Fb%26c", which decodes to "a/b&c".
std::optional<std::string> extract_ddg_url(std::string_view href) {
    constexpr std::string_view key = "uddg=";
    if (auto at = href.find(key); at != std::string_view::npos) {
        auto value = href.substr(at + key.size());
        value = value.substr(0, value.find('&'));
        auto decoded = http::percent_decode(value);
        if (!unicode::is_valid_utf8(decoded))
            return std::nullopt;
        return decoded;
    }
    if (href.starts_with("http://") || href.starts_with("https://"))
        return std::string(href);
    return std::nullopt;
}

// A blocked entry matches anywhere in the address, path and query included, and case matters. An
// entry must not be empty, because an empty string is found in every address.
bool is_valid_result_url(std::string_view url, const std::vector<std::string>& blocked_domains) {
    for (auto& domain : blocked_domains)
        if (url.find(domain) != std::string_view::npos)
            return false;
    return url.starts_with("http://") || url.starts_with("https://");
}

} // namespace velmora::research
