/*
 * Routes each call from the page. A name without the "plugin:" prefix goes to the dispatcher
 * together with its caller; for a prefixed one the caller is checked here, the arguments are read
 * through Args, and one branch serves it. Quick operations answer on the calling thread, while
 * updates, secrets and the cloud sign-in go to the task pool and answer from there. The listener
 * table is shared between threads, so it is touched only under its mutex.
 */
#include "app/bridge.hpp"

#include "app/result_json.hpp"
#include "build_config.hpp"
#include "secrets/secret_store.hpp"

#include <fmt/format.h>
#include <glib.h>

namespace velmora::app {

namespace {

void answer_error(const Bridge::Answer& answer, std::string message) {
    answer(fail(std::move(message)));
}

constexpr std::string_view updater_progress_event = "velmora://updater-progress";

// The scheme in lower case, or empty when the text is not an absolute address GLib can parse.
std::string scheme_of(std::string_view url) {
    // GLib wants a terminated string, which a string_view does not promise.
    std::string text(url);
    if (!g_uri_is_valid(text.c_str(), G_URI_FLAGS_NONE, nullptr))
        return {};
    const char* scheme = g_uri_peek_scheme(text.c_str()); // interned, lower case
    return scheme ? scheme : "";
}

} // namespace

// The scheme must match as a whole. `HTTPS:` passes because scheme_of gives it in lower case,
// while text without a scheme gives an empty one and is refused.
bool is_openable_url(std::string_view url) {
    auto scheme = scheme_of(url);
    return scheme == "http" || scheme == "https" || scheme == "mailto";
}

bool Bridge::has_listener(const std::string& event) const {
    std::lock_guard lock(m_listeners_mutex);
    auto it = m_listeners.find(event);
    return it != m_listeners.end() && !it->second.empty();
}

void Bridge::clear_listeners() {
    std::lock_guard lock(m_listeners_mutex);
    m_listeners.clear();
}

void Bridge::run_task(std::function<Result<std::string>()> work, Answer answer) {
    // Both functions are moved into the task, so the task itself does not depend on the Bridge
    // once it is queued.
    m_dispatcher.pool().spawn([work = std::move(work), answer = std::move(answer)] { answer(work()); });
}

void Bridge::handle(std::string name, std::string args_json, Caller caller, Answer answer) {
    if (!name.starts_with("plugin:")) {
        m_dispatcher.dispatch_or_reject(
            CommandCall{std::move(name), std::move(args_json), false, caller, std::move(answer)});
        return;
    }
    // The shell's operations serve the same single caller as the commands.
    if (caller != Caller::MainPage) {
        answer_error(answer, fmt::format("Command {} not allowed by ACL", name));
        return;
    }
    // The body is read as the commands read theirs: a hostile one fails the operation with what is wrong.
    Args args(name, args_json.empty() ? std::string("{}") : std::move(args_json));
    // Covers only what runs on this thread. A task queued by run_task runs outside it and reports
    // failure through the Result it returns.
    try {
        handle_shell_operation(name, args, answer);
    } catch (const std::exception& e) {
        answer_error(answer, e.what());
    }
}

void Bridge::handle_shell_operation(const std::string& name, const Args& args, const Answer& answer) {
    if (name == "plugin:event|listen") {
        auto event = args.text("event");
        // When the event cannot be read, its error is carried into id, so the one check below
        // covers both arguments.
        auto id = event ? args.i32("handler") : Result<std::int32_t>(std::unexpected(event.error()));
        if (!id)
            return answer_error(answer, id.error().message);
        std::lock_guard lock(m_listeners_mutex);
        m_listeners[*event].insert(*id);
        // The handler's own number serves as the listener's id; unlisten expects the same number
        // back as eventId.
        return answer(std::to_string(*id));
    }
    if (name == "plugin:event|unlisten") {
        auto event = args.text("event");
        auto id = event ? args.i32("eventId") : Result<std::int32_t>(std::unexpected(event.error()));
        if (!id)
            return answer_error(answer, id.error().message);
        std::lock_guard lock(m_listeners_mutex);
        // An unknown event or id changes nothing and is still answered with null, so unlistening
        // twice, or after clear_listeners, is no error.
        if (auto it = m_listeners.find(*event); it != m_listeners.end()) {
            it->second.erase(*id);
            if (it->second.empty())
                m_listeners.erase(it);
        }
        return answer(json_null());
    }
    if (name == "plugin:app|version")
        return answer(json_text(build::version));
    if (name == "plugin:updater|check") {
        auto check = m_hooks.check_update;
        return run_task(
            [check]() -> Result<std::string> {
                // A build without an update address never has an update, and that is no failure.
                if (!check)
                    return json_null();
                return check();
            },
            answer);
    }
    if (name == "plugin:updater|download_and_install") {
        auto install = m_hooks.install_update;
        // The task holds a bare pointer, so the sink has to outlive an install still running.
        auto* events = &m_events;
        return run_task(
            [install, events]() -> Result<std::string> {
                if (!install)
                    return fail("Updates are turned off in this build");
                TRY(install([events](std::string progress_json) {
                    events->emit(updater_progress_event, std::move(progress_json));
                }));
                return json_null();
            },
            answer);
    }
    if (name == "plugin:process|restart") {
        if (!m_hooks.restart)
            return answer_error(answer, "Restart is not available");
        // The lambda gives TRY a Result to return, since this function returns void; a failed
        // restart thus becomes the answer. It is called here and not on a task because the hook
        // belongs to the main thread.
        return answer([&]() -> Result<std::string> {
            TRY(m_hooks.restart());
            return json_null();
        }());
    }
    if (name == "plugin:opener|open_url") {
        auto url = args.text("url");
        if (!url)
            return answer_error(answer, url.error().message);
        // Only web and mail addresses leave the program; file: and the like could run or reveal local things.
        if (!is_openable_url(*url))
            return answer_error(answer,
                                fmt::format("Not allowed to open {}: only http, https and mailto addresses", *url));
        if (!m_hooks.open_url)
            return answer_error(answer, "Opening addresses is not available");
        return answer([&]() -> Result<std::string> {
            TRY(m_hooks.open_url(*url));
            return json_null();
        }());
    }
    if (name == "plugin:secret|get" || name == "plugin:secret|set" || name == "plugin:secret|delete") {
        auto key = args.text("key");
        if (!key)
            return answer_error(answer, key.error().message);
        if (key->empty())
            return answer_error(answer, "The secret's key cannot be empty");
        // Stays empty for get and delete; only set fills it, and only set reads it in the task.
        std::optional<std::string> value;
        if (name == "plugin:secret|set") {
            auto given = args.text("value");
            if (!given)
                return answer_error(answer, given.error().message);
            value = std::move(*given);
        }
        // The copy shares ownership, so the store lives until the task is done, even if the Bridge
        // goes first.
        auto secrets = m_secrets;
        // The keyring may wait for the user to unlock it, so never on the main thread.
        return run_task(
            [secrets, name, id = velmora::secrets::SecretId{page_secret_service, *key},
             value]() -> Result<std::string> {
                if (name == "plugin:secret|get") {
                    auto found = TRY(secrets->lookup(id));
                    // A secret that is not found is answered with null, not as an error.
                    return found ? json_text(*found) : json_null();
                }
                if (name == "plugin:secret|set")
                    TRY(secrets->store(id, fmt::format("velmora: {}", id.account), *value));
                else
                    TRY(secrets->remove(id));
                return json_null();
            },
            answer);
    }
    // Without the hook the condition fails and the call ends in the not-found answer below, as an
    // unknown operation does.
    if (name == "plugin:cloud|login" && m_hooks.cloud_login) {
        auto login = m_hooks.cloud_login;
        return run_task([login] { return login(); }, answer);
    }
    answer_error(answer, fmt::format("Command {} not found", name));
}

} // namespace velmora::app
