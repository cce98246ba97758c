// The page's one road into the program. A call carries a name and one JSON object: program commands go
// to the dispatcher; the shell's own operations ("plugin:<service>|<operation>") are served here:
// event listening, the version, updates, restart, opening addresses and the cloud-backup password.
// The desktop program and the test host build this same bridge and differ only in the hooks they give
// it, so the page meets the same routing, access check and texts in both.
// Calls arrive on the main thread in the program and on the server's threads in the test host; answers
// may come from any thread (the caller's answer function must carry them to the page in order).
#pragma once

#include "app/dispatcher.hpp"
#include "app/event_sink.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace velmora::secrets {
class SecretStore;
}

namespace velmora::app {

// The platform pieces behind some operations: the desktop program fills them with the window's own,
// the test host with recording stand-ins. A missing hook answers that the operation is not available.
struct BridgeHooks {
    std::function<Result<void>()> restart;                        // main thread
    std::function<Result<void>(const std::string& url)> open_url; // only given openable addresses
    // Runs the cloud sign-in and answers the session's status as JSON; null when the host has none.
    std::function<Result<std::string>()> cloud_login;
    // Updates, run on a task; both null in a build without an update address. A check answers
    // {"version","body"} or null; an install reports each step's progress payload as it goes.
    std::function<Result<std::string>()> check_update;
    std::function<Result<void>(const std::function<void(std::string progress_json)>& progress)> install_update;
};

// The keyring entry of the page's secrets (the cloud-backup password), apart from the providers' keys.
inline constexpr const char* page_secret_service = "com.qz.velmora.page-secret";

// True for an address the desktop handler may open: http, https and mailto only.
bool is_openable_url(std::string_view url);

class Bridge {
public:
    using Answer = app::Answer;

    // The secret store is shared with the tasks that wait on the keyring, so it is held shared; never null.
    Bridge(Dispatcher& dispatcher, EventSink& events, std::shared_ptr<secrets::SecretStore> secrets, BridgeHooks hooks)
        : m_dispatcher(dispatcher), m_events(events), m_secrets(std::move(secrets)), m_hooks(std::move(hooks)) {}

    void handle(std::string name, std::string args_json, Caller caller, Answer answer);

    // Listener bookkeeping: events nobody listens to are not sent to the page.
    bool has_listener(const std::string& event) const;
    // The page was replaced (reload): its listeners are gone with it.
    void clear_listeners();

private:
    void handle_shell_operation(const std::string& name, const Args& args, const Answer& answer);
    // Runs a blocking operation on the task pool and answers from there.
    void run_task(std::function<Result<std::string>()> work, Answer answer);

    Dispatcher& m_dispatcher;
    EventSink& m_events;
    std::shared_ptr<secrets::SecretStore> m_secrets;
    BridgeHooks m_hooks;
    mutable std::mutex m_listeners_mutex;
    std::map<std::string, std::set<std::int64_t>> m_listeners;
};

} // namespace velmora::app
