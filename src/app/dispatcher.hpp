// The single door from the page to the backend: checks the caller, matches the name against the
// command table, and runs the command at once or as a task. Every known call is answered exactly once.
#pragma once

#include "app/command.hpp"
#include "app/task_pool.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace velmora::app {

// How a call's answer travels inside the backend.
using Answer = std::function<void(Result<std::string>)>;

// The answer as the page's transports carry it: ok and the result's JSON text, or not ok and the error's
// message as a JSON string.
struct WireAnswer {
    bool ok;
    std::string json;
};
WireAnswer wire_answer(Result<std::string> answer);

enum class Caller {
    MainPage, // the main window showing the program's own origin
    Other,    // any other web view or origin (hidden scraping windows, navigated pages)
};

struct CommandCall {
    std::string name;
    std::string body; // JSON text of the arguments object
    bool bytes_payload = false;
    Caller caller = Caller::Other;
    // The command's result as JSON text, or its error; the transport writes the error's message as a
    // JSON string (wire_answer).
    Answer answer;
};

class Dispatcher {
public:
    // The services must outlive the dispatcher and every task it started.
    Dispatcher(Services& services, std::shared_ptr<CommandRegistry> registry, std::shared_ptr<TaskPool> pool)
        : m_services(services), m_registry(std::move(registry)), m_pool(std::move(pool)) {}

    // False when the name is not in the table: the call is released unanswered (the shell answers it).
    // A body larger than max_call_bytes is refused before anything reads it.
    bool dispatch(CommandCall call);

    // dispatch, answering an unknown name with "Command {} not found" as the shell does.
    void dispatch_or_reject(CommandCall call);

    TaskPool& pool() { return *m_pool; }

private:
    void run(CommandCall& call, std::uint64_t sequence);
    std::uint64_t begin_call();
    void end_call(std::uint64_t sequence);
    // The smallest sequence still in flight, or the next one to be given when none is.
    std::uint64_t settled_before();

    Services& m_services;
    std::shared_ptr<CommandRegistry> m_registry;
    std::shared_ptr<TaskPool> m_pool;
    std::mutex m_calls_mutex;
    std::uint64_t m_sequence = 0;        // guarded by m_calls_mutex
    std::set<std::uint64_t> m_in_flight; // dispatched and not yet answered, guarded by m_calls_mutex
};

} // namespace velmora::app
