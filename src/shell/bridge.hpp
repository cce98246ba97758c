// The page's one road into the program. A call carries a name and one JSON object: program commands go
// to the dispatcher; the shell's own operations ("plugin:<service>|<operation>") are served here:
// event listening, the version, updates, restart, opening addresses and the cloud-backup password.
// Calls arrive on the main thread; answers may come from any thread (the caller's answer function must
// carry them to the page in order).
#pragma once

#include "app/dispatcher.hpp"
#include "app/event_sink.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

namespace velmora::database {
class SecretStore;
}

namespace velmora::shell {

class Updater;

// The platform pieces behind some operations; the GTK shell fills them, tests script them.
struct ShellHooks {
    std::function<Result<void>()> restart;                        // main thread
    std::function<Result<void>(const std::string& url)> open_url; // only given openable addresses
    // Runs the cloud sign-in and answers the session's status as JSON; null when the program has none.
    std::function<Result<std::string>()> cloud_login;
};

// The keyring entry of the page's secrets (the cloud-backup password), apart from the providers' keys.
inline constexpr const char* page_secret_service = "com.qz.velmora.page-secret";

class Bridge {
public:
    using Answer = std::function<void(bool ok, std::string json)>;

    Bridge(app::Dispatcher& dispatcher, app::EventSink& events, std::shared_ptr<Updater> updater,
           std::shared_ptr<database::SecretStore> secrets, ShellHooks hooks)
        : m_dispatcher(dispatcher), m_events(events), m_updater(std::move(updater)), m_secrets(std::move(secrets)),
          m_hooks(std::move(hooks)) {}

    void handle(std::string name, std::string args_json, app::Caller caller, Answer answer);

    // Listener bookkeeping (main thread): events nobody listens to are not sent to the page.
    bool has_listener(const std::string& event) const;
    // The page was replaced (reload): its listeners are gone with it.
    void clear_listeners() { m_listeners.clear(); }

private:
    void handle_shell_operation(const std::string& name, const app::Args& args, const Answer& answer);
    // Runs a blocking operation on the task pool and answers from there.
    void run_task(std::function<Result<std::string>()> work, Answer answer);

    app::Dispatcher& m_dispatcher;
    app::EventSink& m_events;
    std::shared_ptr<Updater> m_updater;
    std::shared_ptr<database::SecretStore> m_secrets;
    ShellHooks m_hooks;
    std::map<std::string, std::set<std::int64_t>> m_listeners;
};

} // namespace velmora::shell
