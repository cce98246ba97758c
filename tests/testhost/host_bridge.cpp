#include "testhost/host_bridge.hpp"

#include "cloud/auth_manager.hpp"
#include "common/json.hpp"

namespace velmora::testhost {

void DesktopRecord::opened(std::string url) {
    std::lock_guard lock(m_mutex);
    m_opened.push_back(std::move(url));
}

void DesktopRecord::restarted() {
    std::lock_guard lock(m_mutex);
    ++m_restarts;
}

std::vector<std::string> DesktopRecord::opened_urls() {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

int DesktopRecord::restarts() {
    std::lock_guard lock(m_mutex);
    return m_restarts;
}

app::BridgeHooks host_hooks(std::shared_ptr<DesktopRecord> record) {
    app::BridgeHooks hooks;
    hooks.restart = [record]() -> Result<void> {
        record->restarted();
        return {};
    };
    hooks.open_url = [record](const std::string& url) -> Result<void> {
        record->opened(url);
        return {};
    };
    return hooks;
}

std::optional<Result<std::string>> session_operation(cloud::AuthManager& auth, std::string_view name,
                                                     std::string_view args_json) {
    if (name != "testhost:session|set")
        return std::nullopt;
    auto args = json::parse(args_json);
    if (!args || !args->is_object() || !args->contains("token") || !(*args)["token"].is_string())
        return fail(R"(testhost:session|set needs {"token": "…"})");
    auth.set_jwt((*args)["token"].get<std::string>());
    return std::string("null");
}

} // namespace velmora::testhost
