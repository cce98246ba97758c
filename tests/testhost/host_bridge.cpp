/*
 * Stands in for the desktop when the program runs under a test host. Restarts and opened addresses
 * are written to a shared record instead of being carried out, and for the cloud sign-in a
 * background request plays the browser. The record is locked on each access, because hooks and the
 * reading test may be on different threads.
 */
#include "testhost/host_bridge.hpp"

#include "cloud/auth_manager.hpp"
#include "cloud/cloud_commands.hpp"
#include "common/http_client.hpp"
#include "common/json.hpp"

#include <thread>

namespace velmora::testhost {

void DesktopRecord::opened(std::string url) {
    std::lock_guard lock(m_mutex);
    m_opened.push_back(std::move(url));
}

void DesktopRecord::restarted() {
    std::lock_guard lock(m_mutex);
    ++m_restarts;
}

// Returns a copy made under the lock, so the caller can read it while further addresses arrive.
std::vector<std::string> DesktopRecord::opened_urls() {
    std::lock_guard lock(m_mutex);
    return m_opened;
}

int DesktopRecord::restarts() {
    std::lock_guard lock(m_mutex);
    return m_restarts;
}

// Each hook holds its own share of the record, which therefore lives as long as the hooks do.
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

// The services are captured by reference and must outlive the hook.
void attach_cloud_sign_in(app::BridgeHooks& hooks, app::Services& services, std::shared_ptr<DesktopRecord> record) {
    hooks.cloud_login = [&services, record] {
        return cloud::cloud_login(services, [record](const std::string& url) -> Result<void> {
            record->opened(url);
            // The sign-in waits for the browser on its own thread; the browser comes back by itself.
            std::thread([url] {
                // The thread has its own copy of the address, since it is detached and may outlast
                // the call. Redirects are followed as a browser would, and the time limit bounds a
                // thread that nobody joins.
                http::Request visit{http::Method::Get, url, {}, std::nullopt};
                visit.follow_redirects = true;
                visit.time_limit = std::chrono::seconds(30);
                (void)http::Client().send(visit);
            }).detach();
            return {};
        });
    };
}

// An empty optional means the name is not handled here, as distinct from an error, which means the
// arguments were wrong.
std::optional<Result<std::string>> session_operation(cloud::AuthManager& auth, std::string_view name,
                                                     std::string_view args_json) {
    if (name != "testhost:session|set")
        return std::nullopt;
    auto args = json::parse(args_json);
    if (!args || !args->is_object() || !args->contains("token") || !(*args)["token"].is_string())
        return fail(R"(testhost:session|set needs {"token": "…"})");
    auth.set_jwt((*args)["token"].get<std::string>());
    // JSON text for an answer without a value.
    return std::string("null");
}

} // namespace velmora::testhost
