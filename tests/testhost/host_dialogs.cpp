/*
 * Answers file dialogs from a queue that a test fills beforehand, and keeps a JSON record of each
 * request. Both dialog calls log the request and then take the next answer, while operation()
 * fills the queue and reads the log. One mutex guards both lists, as dialogs and test calls may
 * come from different threads.
 */
#include "testhost/host_dialogs.hpp"

#include "common/json.hpp"

namespace velmora::testhost {

// The caller must hold m_mutex, which is not recursive. An empty queue and a queued null both come
// back as nullopt, so the dialog's caller sees a cancel either way.
std::optional<std::string> QueuedDialogs::next_answer() {
    if (m_answers.empty())
        return std::nullopt;
    auto answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer;
}

std::optional<std::string> QueuedDialogs::open_file(const files::FileFilter& filter) {
    std::lock_guard lock(m_mutex);
    m_asked.push_back(json::ordered{
        {"dialog", "open"}, {"label", filter.name}, {"extensions", filter.extensions}, {"defaultName", nullptr}}
                          .dump());
    return next_answer();
}

std::optional<std::string> QueuedDialogs::save_file(std::string_view suggested_name) {
    std::lock_guard lock(m_mutex);
    m_asked.push_back(json::ordered{
        {"dialog", "save"}, {"label", nullptr}, {"extensions", nullptr}, {"defaultName", std::string(suggested_name)}}
                          .dump());
    return next_answer();
}

std::optional<Result<std::string>> QueuedDialogs::operation(std::string_view name, std::string_view args_json) {
    if (name == "testhost:dialog|queue") {
        auto args = json::parse(args_json.empty() ? std::string_view("{}") : args_json);
        if (!args || !args->is_object() || !args->contains("answers") || !(*args)["answers"].is_array())
            return fail("testhost:dialog|queue needs {\"answers\": [path or null, …]}");
        // Collected apart from m_answers, so a bad entry fails the whole request and queues
        // nothing.
        std::deque<std::optional<std::string>> answers;
        for (const auto& answer : (*args)["answers"]) {
            if (answer.is_null())
                answers.emplace_back();
            else if (answer.is_string())
                answers.emplace_back(answer.get<std::string>());
            else
                return fail("testhost:dialog|queue: each answer is a path or null");
        }
        std::lock_guard lock(m_mutex);
        m_answers.insert(m_answers.end(), answers.begin(), answers.end());
        return std::string("null");
    }
    if (name == "testhost:dialog|asked") {
        std::lock_guard lock(m_mutex);
        // The entries are already JSON text, so they are joined as they stand; with none the
        // result is "[]". Reading does not clear the log.
        std::string out = "[";
        for (const auto& asked : m_asked)
            out += (out.size() > 1 ? "," : "") + asked;
        return out + "]";
    }
    return std::nullopt;
}

} // namespace velmora::testhost
