// Conversions of command results to JSON text.
#pragma once

#include "common/json.hpp"
#include "database/records.hpp"

#include <optional>
#include <string>

namespace velmora::app {

inline std::string json_null() {
    return "null";
}
inline std::string json_text(std::string_view text) {
    return json::quote(text);
}
inline std::string json_bool(bool value) {
    return value ? "true" : "false";
}
inline std::string json_number(std::uint64_t value) {
    return std::to_string(value);
}

// A record or a list of records, in their compact form.
template<class R>
std::string json_record(const R& record) {
    return database::to_json(record);
}

template<class R>
std::string json_optional_record(const std::optional<R>& record) {
    return record ? database::to_json(*record) : json_null();
}

inline std::string json_bytes(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    json::write_value(out, std::optional<std::vector<std::uint8_t>>(bytes));
    return out;
}

} // namespace velmora::app
