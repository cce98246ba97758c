#include "testhost/host_services.hpp"

#include "build_config.hpp"
#include "common/json.hpp"
#include "database/secret_store.hpp"
#include "fakes/fake_embedder.hpp"
#include "fakes/memory_secret_store.hpp"
#include "providers/endpoints.hpp"

namespace velmora::testhost {

void Subscriber::push(std::string message) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_queue.push_back(std::move(message));
    }
    m_ready.notify_all();
}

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
    m_ready.notify_all();
}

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

void EventHub::close_all() {
    std::lock_guard lock(m_mutex);
    for (auto& subscriber : m_subscribers)
        subscriber->close();
}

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

app::SetupOptions setup_options(const std::filesystem::path& data_dir) {
    app::SetupOptions options;
    options.data_dir = data_dir;
    options.load_embedder = [](const std::filesystem::path&) -> Result<std::shared_ptr<rag::EmbeddingService>> {
        return std::shared_ptr<rag::EmbeddingService>(std::make_shared<velmora::testing::FakeEmbedder>());
    };
    options.secrets = std::make_shared<velmora::testing::MemorySecretStore>();
    options.cloud_api_base = "http://127.0.0.1:9";
    return options;
}

void install_host_services(app::Services& services) {
    // Browser tests never reach a real service: every outside address is a closed loopback port.
    const std::string closed = "http://127.0.0.1:9";
    services.endpoints = std::make_shared<providers::ProviderEndpoints>(
        providers::ProviderEndpoints{closed + "/v1", closed + "/api/v1", closed + "/v1", closed + "/v1beta", closed,
                                     closed, closed + "/recommended_models.json"});
}

void ShellOperations::call(const std::string& name, const std::string& args_json,
                           const std::function<void(bool, std::string)>& answer) {
    auto args = json::parse(args_json);
    json::ordered empty = json::ordered::object();
    const json::ordered& a = args && args->is_object() ? *args : empty;
    if (name == "plugin:app|version")
        return answer(true, json::quote(build::version));
    if (name == "plugin:updater|check")
        return answer(true, "null");
    if (name == "plugin:updater|download_and_install")
        return answer(false, json::quote("No update available"));
    if (name == "plugin:opener|open_url") {
        auto url = json::get_string(a, "url").value_or("");
        if (!(url.starts_with("http://") || url.starts_with("https://") || url.starts_with("mailto:")))
            return answer(false, json::quote("Refusing to open " + url));
        std::lock_guard lock(m_mutex);
        m_opened.push_back(url);
        return answer(true, "null");
    }
    if (name == "plugin:secret|get" || name == "plugin:secret|set" || name == "plugin:secret|delete") {
        database::SecretId id{"com.qz.velmora", json::get_string(a, "key").value_or("")};
        if (name == "plugin:secret|get") {
            auto value = m_services.secrets->lookup(id);
            if (!value)
                return answer(false, json::quote(value.error().message));
            return answer(true, *value ? json::quote(**value) : "null");
        }
        auto result = name == "plugin:secret|set"
                          ? m_services.secrets->store(id, "Velmora", json::get_string(a, "value").value_or(""))
                          : m_services.secrets->remove(id);
        if (!result)
            return answer(false, json::quote(result.error().message));
        return answer(true, "null");
    }
    answer(false, json::quote("Command " + name + " not found"));
}

} // namespace velmora::testhost
