// Checks of a Result that say why it failed: the error's own message is printed beside the
// expression, instead of "Value of: x.has_value() Actual: false".
#pragma once

#include "common/result.hpp"

#include <gtest/gtest.h>

#include <source_location>
#include <utility>

// The test stops here when `expr` holds an error.
#define ASSERT_OK(expr)                                                                                                \
    do {                                                                                                               \
        const auto& velmora_checked_ = (expr);                                                                         \
        ASSERT_TRUE(velmora_checked_.has_value()) << #expr << ": " << velmora_checked_.error().message;                \
    } while (false)

// The test goes on, marked failed, when `expr` holds an error.
#define EXPECT_OK(expr)                                                                                                \
    do {                                                                                                               \
        const auto& velmora_checked_ = (expr);                                                                         \
        EXPECT_TRUE(velmora_checked_.has_value()) << #expr << ": " << velmora_checked_.error().message;                \
    } while (false)

namespace velmora::testing {

// The value of a Result that must hold one; otherwise the test is marked failed where this was
// called, with the error's message, and a default value is returned so the helper can go on.
template<class T>
T value_or_fail(Result<T> result, std::source_location where = std::source_location::current()) {
    if (result)
        return std::move(*result);
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << result.error().message;
    return T{};
}

inline void value_or_fail(Result<void> result, std::source_location where = std::source_location::current()) {
    if (!result)
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << result.error().message;
}

} // namespace velmora::testing

#define VALUE_OR_FAIL(expr) ::velmora::testing::value_or_fail((expr))
