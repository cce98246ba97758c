/*
 * Answers a question about a book either from a model's own knowledge or from web pages. The run
 * looks up the book, has the question refined, lets the model choose between the two ways, and
 * turns to the web when that choice or the direct answer fails. On the web it searches with the
 * refined question, starts one pool task per address and then collects their futures in order. The
 * pages share one time limit, and one that fails is logged and left out while the others still
 * count.
 */
#include "research/research_task.hpp"

#include "assistant/context_builder.hpp"
#include "assistant/prompts.hpp"
#include "cloud/api_client.hpp"
#include "cloud/api_paths.hpp"
#include "cloud/api_records.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/unicode.hpp"
#include "database/books.hpp"
#include "rag/embedding_service.hpp"
#include "rag/vector_store.hpp"
#include "research/page_scraper.hpp"
#include "research/research_agent.hpp"
#include "research/search_settings.hpp"
#include "research/web_search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <memory>

namespace velmora::research {

namespace {

namespace prompts = assistant::prompts;

constexpr std::string_view target = log::target<"research_commands">;
// Three passages are asked for and cut to 200 characters apiece, so about 600 characters of story
// text reach the refinement prompt.
constexpr std::size_t context_passages = 3;
constexpr std::size_t passage_characters = 200;

// Strips the whole run of `c` from both ends, not just one; a text made of `c` alone ends empty.
// The result is a view into the caller's text, which must outlive it.
std::string_view trim_char(std::string_view text, char c) {
    while (!text.empty() && text.front() == c)
        text.remove_prefix(1);
    while (!text.empty() && text.back() == c)
        text.remove_suffix(1);
    return text;
}

// Builds an agent for this one request, so the provider settings are read again for the next one.
Result<std::string> ask(const app::Services& services, const std::optional<database::Book>& book,
                        std::string_view request) {
    auto agent = TRY(research_agent(services));
    assistant::ContextBuilder builder(services);
    assistant::ContextData context;
    context.book = book;
    return agent.generate(builder, context, request);
}

// The cloud's answer, or none after logging why not.
std::optional<std::string> cloud_knowledge(std::string_view prompt, const app::Services& services) {
    // The caller checks for a session first; `services.auth` is dereferenced here and must not be
    // null.
    auto request = services.api.authenticated_request(http::Method::Post, cloud::api_paths::knowledge, *services.auth);
    request.headers.push_back(http::json_content_type());
    json::ordered system;
    system["content"] = std::string(prompts::research_knowledge_system);
    system["role"] = "system";
    json::ordered user;
    user["content"] = std::string(prompt);
    user["role"] = "user";
    json::ordered body;
    body["messages"] = json::ordered::array({system, user});
    // The reply is read below as one finished body, so streaming is turned off.
    body["stream"] = false;
    request.body = json::compact(body);

    auto response = http::Client().send(request);
    if (!response)
        log::error(target, "Cloud Knowledge request failed: {}", response.error().message);
    else if (!response->success())
        log::error(target, "Cloud Knowledge endpoint error: {}", http::status_text(response->status));
    else if (auto answers = cloud::read_chat_response(response->body); !answers)
        log::error(target, "Failed to parse Cloud Knowledge response: {}", answers.error().message);
    else if (!answers->empty())
        return std::move(answers->front());
    // A failed request, an error status, an unreadable body and an empty list of answers all
    // arrive here. The empty list has no error line of its own.
    log::info(target, "Falling back to local model for knowledge...");
    return std::nullopt;
}

// The result of one page's task: its source or error text, or the exception that ended it.
using PageOutcome = std::future<Result<ResearchSource>>;

// The task owns its promise and its step, so it can finish after the run has given up on it. The
// services are held by reference and must outlive the task.
PageOutcome start_page(app::TaskPool& pool, UrlStep step, const app::Services& services) {
    auto promise = std::make_shared<std::promise<Result<ResearchSource>>>();
    auto outcome = promise->get_future();
    pool.spawn([promise, step = std::move(step), &services] {
        try {
            promise->set_value(research_url(step, services));
        } catch (...) {
            // Stored in the promise, the exception comes out again at outcome.get() in the run's
            // own thread instead of leaving the task.
            promise->set_exception(std::current_exception());
        }
    });
    return outcome;
}

// An exception_ptr does not show what it holds, so the exception is rethrown and caught by type.
std::string describe(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

Result<std::vector<std::string>> find_urls(std::string_view query, const app::Services& services) {
    std::optional<TavilySearch> cloud;
    if (services.auth->get_jwt())
        cloud = search_tavily(query, *services.auth, services.api);
    // A cloud search that succeeds but finds nothing counts like a failed one: both go on to the
    // HTML search, and the error returned in the end is that search's.
    if (cloud && cloud->success && !cloud->urls.empty())
        return std::move(cloud->urls);
    log::info(target, "Using DuckDuckGo fallback.");
    auto urls = search_ddg_html(query, services.search);
    if (!urls)
        return fail(ErrorCode::Network, fmt::format("Search failed: {}", urls.error().message));
    return urls;
}

} // namespace

Result<std::string> refine_query_with_context(std::string_view query, const std::optional<database::Book>& book,
                                              std::string_view book_id, const app::Services& services) {
    std::string context;
    if (book) {
        context += fmt::format("Book: {}\n", book->title);
        if (book->genre)
            context += fmt::format("Genre: {}\n", *book->genre);
        if (book->theme)
            context += fmt::format("Theme: {}\n", *book->theme);
        if (book->description)
            context += fmt::format("Description: {}\n", *book->description);
    }
    // A failure to embed the question or search the passages ends the refinement, even when book
    // details are at hand; the run then continues with the original question.
    auto vector = TRY(services.embedding_service.embed(query));
    auto hits = TRY(services.vector_store.search(book_id, vector, context_passages));
    if (!hits.empty()) {
        context += "\nRelevant story context:\n";
        for (auto& hit : hits)
            context += fmt::format("- {}\n", unicode::first_characters(hit.text, passage_characters));
    }
    // A known book adds at least its title line, so this is reached without a book and without
    // passages. The model is not asked then.
    if (context.empty())
        return std::string(query);

    auto reply = TRY(ask(services, book, prompts::fill(prompts::research_refinement, {context, query})));
    std::string_view refined = unicode::trim_white_space(reply);
    // Models may wrap the query in quotes. Double quotes go first and single ones after, so
    // "'castle sieges'" becomes castle sieges.
    refined = trim_char(trim_char(refined, '"'), '\'');
    return std::string(refined);
}

Result<bool> should_use_web_search(std::string_view query, const std::optional<database::Book>& book,
                                   const app::Services& services) {
    auto reply = TRY(ask(services, book, prompts::fill(prompts::research_routing, {query})));
    // Trimming and upper-casing make the test independent of the reply's case: " search\n" becomes
    // "SEARCH" and gives true.
    auto decision = unicode::to_upper(unicode::trim_white_space(reply));
    log::info(target, "LLM routing decision: {}", decision);
    return decision.find("SEARCH") != std::string::npos;
}

Result<ResearchSource> generate_direct_answer(std::string_view query, const std::optional<database::Book>& book,
                                              const app::Services& services) {
    std::string book_lines;
    if (book)
        book_lines = fmt::format("Book: {}\nGenre: {}\nTheme: {}", book->title, book->genre.value_or(""),
                                 book->theme.value_or(""));
    // The agent is built before the cloud is tried, so a provider that cannot be set up ends the
    // call here even while a session is held.
    auto agent = TRY(research_agent(services));
    std::string book_block =
        book_lines.empty() ? std::string() : prompts::fill(prompts::research_knowledge_book, {book_lines});
    auto prompt = prompts::fill(prompts::research_knowledge, {book_block, query});

    std::optional<std::string> answer;
    std::string title;
    if (services.auth->get_jwt()) {
        log::info(target, "Authenticated session detected. Using DeepSeek via Proxy for knowledge...");
        answer = cloud_knowledge(prompt, services);
        if (answer)
            title = fmt::format("Deep Research: {}", query);
    }
    // Reached without a session or after the cloud gave no answer. The title prefix records which
    // of the two ways produced the text.
    if (!answer) {
        assistant::ContextBuilder builder(services);
        assistant::ContextData context;
        context.book = book;
        answer = TRY(agent.generate(builder, context, prompt));
        title = fmt::format("AI Knowledge: {}", query);
    }
    // The answer serves as both content and summary, and it is marked as quality without a
    // relevance test.
    return ResearchSource{std::string(knowledge_url),        std::move(title), *answer, *answer, true,
                          std::string(source_type_knowledge)};
}

Result<std::vector<ResearchSource>> run_research_task(std::string_view query, std::string_view book_id,
                                                      const app::Services& services, app::TaskPool& pool) {
    log::info(target, "Starting research task for query: {}", query);
    // Fixed before the first step, so time spent on refining, routing and searching is taken from
    // what is left for the pages.
    const auto run_end = std::chrono::steady_clock::now() + services.search.run_deadline;
    std::optional<database::Book> book;
    {
        // The guard is confined to this block because research_agent locks the same database again
        // in the steps below.
        auto db = TRY(services.db.lock());
        // A failed read counts as no book: the run goes on without the book's details.
        if (auto books = database::operations::get_books(db.conn()))
            for (auto& candidate : *books)
                if (candidate.id == book_id) {
                    book = std::move(candidate);
                    break;
                }
    }

    std::string search_query;
    // Refinement is optional: its failure costs just the better search words.
    if (auto refined = refine_query_with_context(query, book, book_id, services)) {
        log::info(target, "Refined query: {}", *refined);
        search_query = std::move(*refined);
    } else {
        log::error(target, "Query refinement failed: {}, using original query", refined.error().message);
        search_query = std::string(query);
    }

    // A failed decision searches the web.
    auto use_web = should_use_web_search(query, book, services);
    // The first test asks whether a decision was made, the second what it was: a reply without
    // SEARCH holds false and takes the direct answer. The model is asked about the original
    // question, not the refined one.
    if (use_web && !*use_web) {
        log::info(target, "Using LLM knowledge base for answer");
        if (auto answer = generate_direct_answer(query, book, services)) {
            log::info(target, "Generated direct answer from LLM knowledge");
            return std::vector<ResearchSource>{std::move(*answer)};
        } else {
            log::error(target, "Failed to generate direct answer: {}, falling back to web search",
                       answer.error().message);
        }
    }

    log::info(target, "Using web search for answer");
    auto urls = TRY(find_urls(search_query, services));
    log::info(target, "Found {} URLs to scrape", urls.size());

    std::vector<PageOutcome> outcomes;
    outcomes.reserve(urls.size());
    // Each step gets its own copies of the address, the refined query and the book, so the tasks
    // do not depend on this function's locals.
    for (std::size_t position = 0; position < urls.size(); ++position)
        outcomes.push_back(
            start_page(pool, UrlStep{urls[position], position, urls.size(), search_query, book, run_end}, services));

    // A page is waited for until its own deadline or the run's, whichever comes first; one still at work
    // then is left to end by itself (its fetch ends by the same time) and gives no source.
    const auto page_end = std::chrono::steady_clock::now() + services.search.page_deadline;
    std::vector<ResearchSource> sources;
    for (std::size_t position = 0; position < outcomes.size(); ++position) {
        auto& outcome = outcomes[position];
        // One page_end serves all pages, so a slow first page does not lengthen the wait for the
        // second. With the default 90 and 180 seconds, pages started 20 seconds into the run are
        // awaited until second 110; started at second 100, until 180 instead of 190. A page that
        // is ready is still collected once the time has passed.
        if (outcome.wait_until(std::min(page_end, run_end)) != std::future_status::ready) {
            log::error(target, "Task failed: {} did not finish in time", urls[position]);
            // The future is dropped here without blocking, because it comes from a promise and not
            // from std::async.
            continue;
        }
        try {
            // get() may be called once per future, and it rethrows what the task stored. Catching
            // inside the loop keeps one page's exception from losing the other sources.
            auto source = outcome.get();
            if (source)
                sources.push_back(std::move(*source));
            else
                log::error(target, "Task failed: {}", source.error().message);
        } catch (...) {
            log::error(target, "Task panicked: {}", describe(std::current_exception()));
        }
    }
    // Also the end of a run whose search returned no addresses, since no page was started.
    if (sources.empty())
        return fail("No sources could be scraped successfully");
    log::info(target, "Research task completed with {} sources", sources.size());
    return sources;
}

} // namespace velmora::research
