/*
 * Carries backend events to open page streams and builds the set-up options that keep a test run
 * off real services. EventHub numbers an event once and pushes the same text to its subscribers,
 * each of which queues it until its stream's thread takes it. Locks are taken hub first, then
 * subscriber, and a Subscriber never calls back into the hub. The options start with closed
 * addresses, which point_service replaces one at a time before set-up runs, and scraper_operation
 * feeds scripted pages to the window scraper.
 */
#include "testhost/host_services.hpp"

#include "common/json.hpp"
#include "fakes/fake_embedder.hpp"
#include "fakes/memory_secret_store.hpp"
#include "providers/endpoints.hpp"

namespace velmora::testhost {

// Messages pushed after close() are dropped. The lock is released before notifying, so the woken
// reader does not block on it at once.
void Subscriber::push(std::string message) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_queue.push_back(std::move(message));
    }
    m_ready.notify_all();
}

// The predicate covers spurious wake-ups and messages queued before the wait began. An empty
// result means either a timeout or a closed stream, which the caller tells apart with closed().
// Messages queued before close() are still handed out by the next take().
std::vector<std::string> Subscriber::take(std::chrono::seconds timeout) {
    std::unique_lock lock(m_mutex);
    m_ready.wait_for(lock, timeout, [&] { return m_closed || !m_queue.empty(); });
    std::vector<std::string> out(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
    m_queue.clear();
    return out;
}

void Subscriber::close() {
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    // Wakes a waiting take() at once, so a stop does not have to sit out its timeout.
    m_ready.notify_all();
}

bool Subscriber::closed() {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

// The hub lock is held from reading m_seq until the subscriber is listed, so no event can slip
// between the two. If m_seq is 7, the greeting carries 7 and the first event this stream gets is
// 8.
std::shared_ptr<Subscriber> EventHub::subscribe() {
    auto subscriber = std::make_shared<Subscriber>();
    std::lock_guard lock(m_mutex);
    // The first message tells the page where the numbering stands, so it never waits for older events.
    subscriber->push(R"({"seq":)" + std::to_string(m_seq) + R"(,"hello":true})");
    m_subscribers.push_back(subscriber);
    return subscriber;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscriber>& subscriber) {
    subscriber->close();
    std::lock_guard lock(m_mutex);
    std::erase(m_subscribers, subscriber);
}

// Closed subscribers stay in the list until their streams end and call unsubscribe(); pushes to
// them in the meantime do nothing.
void EventHub::close_all() {
    std::lock_guard lock(m_mutex);
    for (auto& subscriber : m_subscribers)
        subscriber->close();
}

// Numbering and delivery share one lock, so concurrent emitters cannot reach the streams out of
// number order. The number grows even with no stream open. payload_json is inserted as it is and
// must already be valid JSON, whereas the event name is quoted here.
void EventHub::emit(std::string_view event, std::string payload_json) {
    std::lock_guard lock(m_mutex);
    ++m_seq;
    std::string message = R"({"seq":)" + std::to_string(m_seq) + R"(,"event":)" + json::quote(event) +
                          R"(,"payload":)" + payload_json + "}";
    for (auto& subscriber : m_subscribers)
        subscriber->push(message);
}

std::uint64_t EventHub::last_seq() {
    std::lock_guard lock(m_mutex);
    return m_seq;
}

startup::SetupOptions setup_options(const std::filesystem::path& data_dir) {
    startup::SetupOptions options;
    options.data_dir = data_dir;
    // The path is ignored, so no model file has to exist for a test run.
    options.load_embedder = [](const std::filesystem::path&) -> Result<std::unique_ptr<rag::EmbeddingService>> {
        return std::unique_ptr<rag::EmbeddingService>(std::make_unique<velmora::testing::FakeEmbedder>());
    };
    // Browser tests never reach a real service: every outside address is a closed loopback port.
    const std::string closed = "http://127.0.0.1:9";
    // Filled by position, so the order must follow the members of ProviderEndpoints.
    options.endpoints = providers::ProviderEndpoints{closed + "/v1",
                                                     closed + "/api/v1",
                                                     closed + "/v1",
                                                     closed + "/v1beta",
                                                     closed,
                                                     closed,
                                                     closed + "/recommended_models.json"};
    return options;
}

Result<void> point_service(startup::SetupOptions& options, std::string_view assignment) {
    auto& endpoints = options.endpoints;
    // Only the first '=' splits, so the URL may contain more of them.
    auto equals = assignment.find('=');
    if (equals == std::string_view::npos)
        return fail("--service takes NAME=URL");
    std::string_view name = assignment.substr(0, equals);
    std::string url(assignment.substr(equals + 1));
    if (!url.starts_with("http://") && !url.starts_with("https://"))
        return fail("--service " + std::string(name) + ": the address must start with http:// or https://");
    // The providers add their paths after a slash of their own.
    if (url.ends_with('/'))
        url.pop_back();
    const std::pair<std::string_view, std::string providers::ProviderEndpoints::*> services[] = {
        {"cloud", &providers::ProviderEndpoints::cloud},
        {"openai", &providers::ProviderEndpoints::openai},
        {"openrouter", &providers::ProviderEndpoints::openrouter},
        {"anthropic", &providers::ProviderEndpoints::anthropic},
        {"gemini", &providers::ProviderEndpoints::gemini},
        {"ollama", &providers::ProviderEndpoints::local_ollama},
    };
    for (auto& [known, member] : services)
        if (known == name) {
            endpoints.*member = url;
            return {};
        }
    // These two do not fit the table: the search address lives outside the endpoints, and the
    // models address gets a file name appended.
    if (name == "search") {
        options.search.html_base = url;
        return {};
    }
    if (name == "models") {
        endpoints.recommended_models = url + "/recommended_models.json";
        return {};
    }
    return fail("--service: no service named \"" + std::string(name) +
                "\" (cloud, openai, openrouter, anthropic, gemini, ollama, search, models)");
}

// An empty optional means the name belongs to someone else, so the caller can go on to its next
// handler; a failure means the name matched but the arguments did not.
std::optional<Result<std::string>> scraper_operation(velmora::testing::ScriptedWindowScraper& scraper,
                                                     std::string_view name, std::string_view args_json) {
    if (name == "testhost:scraper|asked")
        return json::compact(json::ordered(scraper.asked()));
    if (name != "testhost:scraper|script")
        return std::nullopt;
    auto args = json::parse(args_json);
    constexpr std::string_view usage =
        R"(testhost:scraper|script needs {"pages": {URL: {"title": …, "content": …} or {"error": …}}})";
    if (!args || !args->is_object() || !args->contains("pages") || !(*args)["pages"].is_object())
        return fail(std::string(usage));
    // Pages are scripted as they are read, so those before a malformed entry stay scripted when
    // the call fails. An entry with both an error and content counts as an error.
    for (auto& [url, shown] : (*args)["pages"].items()) {
        if (shown.contains("error") && shown["error"].is_string()) {
            scraper.script(url, fail(shown["error"].get<std::string>()));
        } else if (shown.contains("title") && shown["title"].is_string() && shown.contains("content") &&
                   shown["content"].is_string()) {
            scraper.script(url, research::ScrapedContent{url, shown["title"].get<std::string>(),
                                                         shown["content"].get<std::string>(), true});
        } else {
            return fail(std::string(usage));
        }
    }
    return std::string("null");
}

} // namespace velmora::testhost
