// Readers of a command's arguments: one JSON object with camelCase keys. Every reader failure is
// worded "invalid args `{key}` for command `{command}`: {reason}" and stops the command before it runs.
#pragma once

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmora::app {

class Args {
public:
    // body: the parsed JSON body; a body that is not an object holds no keys. bytes_payload marks the
    // shell's other body kind, which fails every key read.
    Args(std::string command, json::ordered body, bool bytes_payload = false)
        : m_command(std::move(command)), m_body(std::move(body)), m_bytes_payload(bytes_payload) {}

    const std::string& command() const { return m_command; }
    const json::ordered& body() const { return m_body; }

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> optional_text(std::string_view key) const;
    Result<std::int32_t> i32(std::string_view key) const;
    Result<std::optional<std::int32_t>> optional_i32(std::string_view key) const;
    Result<std::uint64_t> usize(std::string_view key) const;
    Result<std::vector<std::string>> text_list(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> optional_text_list(std::string_view key) const;
    Result<std::vector<std::uint8_t>> bytes(std::string_view key) const;
    Result<std::optional<std::vector<std::uint8_t>>> optional_bytes(std::string_view key) const;

private:
    // The value of a key, or null when absent; fails for a bytes payload.
    Result<const json::ordered*> lookup(std::string_view key) const;
    Error invalid(std::string_view key, std::string reason) const;
    Error missing(std::string_view key) const;
    Error wrong_type(std::string_view key, const json::ordered& found, std::string_view expected) const;

    std::string m_command;
    json::ordered m_body;
    bool m_bytes_payload;
};

// Describes a JSON value for type errors: "string \"2\"", "floating point `2.5`", "null", ...
std::string describe_json(const json::ordered& value);

} // namespace velmora::app
