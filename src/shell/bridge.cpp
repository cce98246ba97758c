/*
 * Takes the page's calls and replies through an Answer callback, with a success flag and a JSON
 * text. Names starting with "plugin:" are handled here and the rest go to the command dispatcher.
 * Short operations answer before handle returns; updates, secrets and login go through run_task to
 * the dispatcher's pool and answer from there. The listener table that listen and unlisten keep is
 * what has_listener reads.
 */
#include "shell/bridge.hpp"

#include "app/result_json.hpp"
#include "build_config.hpp"
#include "database/secret_store.hpp"
#include "shell/updater.hpp"
#include "shell/web_policy.hpp"

#include <fmt/format.h>

namespace velmora::shell {

namespace {

void answer_error(const Bridge::Answer& answer, const std::string& message) {
    answer(false, json::quote(message));
}

// A successful result is already JSON text and passes unchanged; an error message is plain text
// and has to be quoted.
void answer_result(const Bridge::Answer& answer, Result<std::string> result) {
    if (result)
        answer(true, std::move(*result));
    else
        answer_error(answer, result.error().message);
}

constexpr std::string_view updater_progress_event = "velmora://updater-progress";

} // namespace

bool Bridge::has_listener(const std::string& event) const {
    auto it = m_listeners.find(event);
    return it != m_listeners.end() && !it->second.empty();
}

// The work and its answer run on a pool thread, so the answer must be callable from there. The
// catch in handle does not reach this far: work has to return its failures as a Result.
void Bridge::run_task(std::function<Result<std::string>()> work, Answer answer) {
    m_dispatcher.pool().spawn([work = std::move(work), answer = std::move(answer)] { answer_result(answer, work()); });
}

void Bridge::handle(std::string name, std::string args_json, app::Caller caller, Answer answer) {
    if (!name.starts_with("plugin:")) {
        m_dispatcher.dispatch_or_reject(
            app::CommandCall{std::move(name), std::move(args_json), false, caller, std::move(answer)});
        return;
    }
    // The shell's operations serve the same single caller as the commands.
    if (caller != app::Caller::MainPage) {
        answer_error(answer, fmt::format("Command {} not allowed by ACL", name));
        return;
    }
    json::ordered parsed;
    // No arguments count as an empty object. A text that does not parse is not reported here:
    // `parsed` keeps its default value, and operations that read no arguments still run.
    if (auto result = json::parse(args_json.empty() ? std::string_view("{}") : std::string_view(args_json)))
        parsed = std::move(*result);
    app::Args args(name, std::move(parsed));
    try {
        handle_shell_operation(name, args, answer);
    } catch (const std::exception& e) {
        answer_error(answer, e.what());
    }
}

void Bridge::handle_shell_operation(const std::string& name, const app::Args& args, const Answer& answer) {
    if (name == "plugin:event|listen") {
        auto event = args.text("event");
        // A missing event carries its error into `id`, so the one check below covers both, and
        // *event is read only when both are present.
        auto id = event ? args.i32("handler") : Result<std::int32_t>(std::unexpected(event.error()));
        if (!id)
            return answer_error(answer, id.error().message);
        m_listeners[*event].insert(*id);
        return answer(true, std::to_string(*id));
    }
    if (name == "plugin:event|unlisten") {
        auto event = args.text("event");
        auto id = event ? args.i32("eventId") : Result<std::int32_t>(std::unexpected(event.error()));
        if (!id)
            return answer_error(answer, id.error().message);
        // Unlistening to something unknown still answers null. Erasing an emptied entry keeps the
        // table to events that have listeners.
        if (auto it = m_listeners.find(*event); it != m_listeners.end()) {
            it->second.erase(*id);
            if (it->second.empty())
                m_listeners.erase(it);
        }
        return answer(true, app::json_null());
    }
    if (name == "plugin:app|version")
        return answer(true, app::json_text(build::version));
    if (name == "plugin:updater|check") {
        // The task gets its own copy of the pointer instead of capturing this bridge.
        auto updater = m_updater;
        return run_task(
            [updater]() -> Result<std::string> {
                // A build without an update address never has an update, and that is no failure.
                if (!updater)
                    return app::json_null();
                auto found = TRY(updater->check());
                return Updater::check_answer_json(found);
            },
            answer);
    }
    if (name == "plugin:updater|download_and_install") {
        auto updater = m_updater;
        // Captured by address, so the emitter must outlive the task.
        auto* events = &m_events;
        return run_task(
            [updater, events]() -> Result<std::string> {
                if (!updater)
                    return fail("Updates are turned off in this build");
                // Progress goes out as events while the install runs; the answer comes once, at
                // the end.
                TRY(updater->download_and_install([events](const UpdateProgress& progress) {
                    events->emit(updater_progress_event, Updater::progress_json(progress));
                }));
                return app::json_null();
            },
            answer);
    }
    if (name == "plugin:process|restart") {
        if (!m_hooks.restart)
            return answer_error(answer, "Restart is not available");
        // TRY returns a failure from the function around it, and this one returns void, so a
        // lambda called on the spot gives it a Result to return.
        return answer_result(answer, [&]() -> Result<std::string> {
            TRY(m_hooks.restart());
            return app::json_null();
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
        return answer_result(answer, [&]() -> Result<std::string> {
            TRY(m_hooks.open_url(*url));
            return app::json_null();
        }());
    }
    if (name == "plugin:secret|get" || name == "plugin:secret|set" || name == "plugin:secret|delete") {
        auto key = args.text("key");
        if (!key)
            return answer_error(answer, key.error().message);
        if (key->empty())
            return answer_error(answer, "The secret's key cannot be empty");
        // Filled for set alone, which is also the one branch that dereferences it.
        std::optional<std::string> value;
        if (name == "plugin:secret|set") {
            auto given = args.text("value");
            if (!given)
                return answer_error(answer, given.error().message);
            value = std::move(*given);
        }
        auto secrets = m_secrets;
        // The keyring may wait for the user to unlock it, so never on the main thread.
        return run_task(
            [secrets, name, id = database::SecretId{page_secret_service, *key}, value]() -> Result<std::string> {
                if (!secrets)
                    return fail("The desktop secret store is not available");
                if (name == "plugin:secret|get") {
                    auto found = TRY(secrets->lookup(id));
                    return found ? app::json_text(*found) : app::json_null();
                }
                if (name == "plugin:secret|set")
                    TRY(secrets->store(id, fmt::format("velmora: {}", id.account), *value));
                else
                    TRY(secrets->remove(id));
                return app::json_null();
            },
            answer);
    }
    // Without the login hook the call falls through to the "not found" answer below.
    if (name == "plugin:cloud|login" && m_hooks.cloud_login) {
        auto login = m_hooks.cloud_login;
        return run_task([login] { return login(); }, answer);
    }
    answer_error(answer, fmt::format("Command {} not found", name));
}

} // namespace velmora::shell
