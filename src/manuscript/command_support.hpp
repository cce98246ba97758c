// Small helpers shared by the manuscript command bodies: database work under the shared lock, the
// JSON form of results, the bodies of the plain one-key reads and writes, and the title
// rules of nodes.
#pragma once

#include "app/command.hpp"
#include "app/result_json.hpp"
#include "database/connection.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::manuscript {

// Runs `work` on the shared connection while holding the database lock; the lock is released when
// `work` returns, whatever it returns. A poisoned lock fails before `work` runs.
template<class Work>
auto with_db(const app::Services& services, Work&& work) -> decltype(work(std::declval<database::Connection&>())) {
    auto guard = TRY(services.db.lock());
    return std::forward<Work>(work)(guard.conn());
}
template<class Work>
auto with_db(app::CommandContext& ctx, Work&& work) -> decltype(work(std::declval<database::Connection&>())) {
    return with_db(ctx.services, std::forward<Work>(work));
}

// Results as the page receives them: a new id as a JSON string, records and lists as objects and
// arrays, an absent record as null.
inline std::string answer_json(const std::string& id) {
    return app::json_text(id);
}
template<class R>
std::string answer_json(const R& record) {
    return app::json_record(record);
}
template<class R>
std::string answer_json(const std::optional<R>& record) {
    return app::json_optional_record(record);
}

// The body of a command that reads one text key and answers what `operation(conn, value)` returns.
template<class Operation>
app::CommandBody read_by_key(std::string_view key, Operation operation) {
    return [key = std::string(key), operation](app::CommandContext& ctx) -> Result<std::string> {
        auto value = TRY(ctx.args.text(key));
        auto result = TRY(with_db(ctx, [&](database::Connection& conn) { return operation(conn, value); }));
        return answer_json(result);
    };
}

// Runs one write operation under the lock and answers null; an edit or delete that matches no row
// is not a failure.
template<class Work>
Result<std::string> write_db(app::CommandContext& ctx, Work&& work) {
    TRY(with_db(ctx, std::forward<Work>(work)));
    return app::json_null();
}

// The body of a command that reads one text key and runs `operation(conn, value)`, answering null.
template<class Operation>
app::CommandBody write_by_key(std::string_view key, Operation operation) {
    return [key = std::string(key), operation](app::CommandContext& ctx) -> Result<std::string> {
        auto value = TRY(ctx.args.text(key));
        return write_db(ctx, [&](database::Connection& conn) { return operation(conn, value); });
    };
}

// A node title trimmed of Unicode white space at both ends; fails with "Title cannot be empty" or
// "Title is too long (max 255 characters)" (counted in characters, not bytes).
Result<std::string> checked_node_title(std::string_view title);

} // namespace velmora::manuscript
