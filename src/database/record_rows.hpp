// Builds a record from a result row whose columns are selected in the record's field order.
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"

namespace velmora::database {

namespace detail {
inline Result<void> read_column(const Row& row, int index, std::string& v) {
    v = TRY(row.text(index));
    return {};
}
inline Result<void> read_column(const Row& row, int index, OptText& v) {
    v = TRY(row.optional_text(index));
    return {};
}
inline Result<void> read_column(const Row& row, int index, std::int32_t& v) {
    v = TRY(row.i32(index));
    return {};
}
inline Result<void> read_column(const Row& row, int index, std::optional<std::int32_t>& v) {
    v = TRY(row.optional_i32(index));
    return {};
}
inline Result<void> read_column(const Row& row, int index, OptBytes& v) {
    v = TRY(row.optional_bytes(index));
    return {};
}
} // namespace detail

// Column i of the row fills the i-th entry of R::fields, so a select with the same columns in
// another order would put texts in the wrong members with no error when the types agree.
template<class R>
Result<R> record_from_row(const Row& row) {
    R record{};
    Result<void> status{};
    int index = 0;
    // After the first failed column the fold keeps that error and reads no further, though index
    // still advances. TRY below then returns it, and the partly filled record is dropped.
    std::apply(
        [&](const auto&... field) {
            ((status = status ? detail::read_column(row, index, record.*(field.member)) : status, ++index), ...);
        },
        R::fields);
    TRY(std::move(status));
    return record;
}

} // namespace velmora::database
