// What the test host puts in place of the desktop: the event stream to the pages, a secret store in
// memory and the fake embedder. The shell's operations are the program's bridge (host_bridge.hpp).
#pragma once

#include "app/command.hpp"
#include "common/result.hpp"
#include "fakes/scripted_window_scraper.hpp"
#include "providers/endpoints.hpp"
#include "startup/setup.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::testhost {

// One open event stream: every backend event, in order.
class Subscriber {
public:
    void push(std::string message);
    // Waits up to `timeout` for messages and takes them all.
    std::vector<std::string> take(std::chrono::seconds timeout);
    void close();
    bool closed();

private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::string> m_queue;
    bool m_closed = false;
};

// The event sink of the test host: numbers every event and hands it to every open stream.
class EventHub final : public app::EventSink {
public:
    std::shared_ptr<Subscriber> subscribe();
    void unsubscribe(const std::shared_ptr<Subscriber>& subscriber);
    void close_all();
    void emit(std::string_view event, std::string payload_json) override;
    // The number of the last event emitted (0 before the first).
    std::uint64_t last_seq();

private:
    std::mutex m_mutex;
    std::vector<std::shared_ptr<Subscriber>> m_subscribers;
    std::uint64_t m_seq = 0;
};

// Every outside address a closed loopback port, until a script points one at its fakes.
startup::SetupOptions setup_options(const std::filesystem::path& data_dir);

// `--service NAME=URL`: points one outside service at URL, the base address as the product's build
// setting holds it: openai ".../v1", openrouter ".../api/v1", anthropic ".../v1", gemini ".../v1beta",
// cloud (the cloud API, for its providers and its client) and ollama (the local model server of the
// set-up commands: status and downloads) scheme, host and port only.
// search (the search engine's HTML page) likewise; models (the recommended local models) the host whose
// "/recommended_models.json" the list is read from.
Result<void> point_service(startup::SetupOptions& options, std::string_view assignment);

// What the hidden windows show when the host runs without windows: `testhost:scraper|script` with
// {"pages": {URL: {"title": …, "content": …} or {"error": …}}} scripts pages (an unscripted page times
// out), `testhost:scraper|asked` answers every URL asked so far. None when the name is not one of these.
std::optional<Result<std::string>> scraper_operation(velmora::testing::ScriptedWindowScraper& scraper,
                                                     std::string_view name, std::string_view args_json);

} // namespace velmora::testhost
