// Errors as values: every fallible function returns Result<T>, propagated with TRY.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace velmora {

enum class ErrorCode {
    Generic,
    Database,   // SQLite's own message, or a row that breaks the record's rules
    Validation, // a checked argument ("Validation Error: ...")
    Io,
    Json,
    Network,
    NotFound,
    TimedOut, // a transfer that ran out of its time, or received nothing for its idle limit
};

struct Error {
    ErrorCode code = ErrorCode::Generic;
    std::string message;

    Error() = default;
    Error(ErrorCode c, std::string m) : code(c), message(std::move(m)) {}
    explicit Error(std::string m) : message(std::move(m)) {}

    bool operator==(const Error&) const = default;
};

inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected(Error(std::move(message)));
}
inline std::unexpected<Error> fail(ErrorCode code, std::string message) {
    return std::unexpected(Error(code, std::move(message)));
}

// A std::expected that must not be dropped unread.
template<class T>
class [[nodiscard]] Result : public std::expected<T, Error> {
public:
    using std::expected<T, Error>::expected;
    Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
    Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};

} // namespace velmora

// TRY(expr): evaluates to the value of a Result, or returns its error from the enclosing function.
#define TRY(expr)                                                                                                      \
    ({                                                                                                                 \
        auto&& velmora_try_result_ = (expr);                                                                           \
        if (!velmora_try_result_)                                                                                      \
            return std::unexpected(std::move(velmora_try_result_).error());                                            \
        std::move(velmora_try_result_).value();                                                                        \
    })
