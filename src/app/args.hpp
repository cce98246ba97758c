// Readers of a command's arguments: one JSON object with camelCase keys. Every reader failure is
// worded "invalid args `{key}` for command `{command}`: {reason}" and stops the command before it runs.
#pragma once

#include "common/json.hpp"
#include "common/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora::app {

// The most JSON text one call may carry. The largest call the page makes is a cover of up to 10 MB sent
// as an array of numbers, at most four characters a byte ("255,"): about 42 MB. Covers and portraits
// keep their own, smaller limits, checked on the decoded bytes.
inline constexpr std::size_t max_call_bytes = 64 * 1024 * 1024;

class Args {
public:
    // body: the JSON text of the call. A body that is not one well-formed object (or nests deeper than
    // json::max_depth) fails every key read with what is wrong with it. bytes_payload marks the shell's
    // other body kind, which fails every key read too. Only the members' places are found here; each
    // value is read when its key is asked for, so an image of many megabytes sent as an array of numbers
    // goes straight into its bytes without a tree of the whole call.
    Args(std::string command, std::string body, bool bytes_payload = false);
    Args(std::string command, const json::ordered& body) : Args(std::move(command), json::compact(body)) {}
    Args(std::string command, const char* body) : Args(std::move(command), std::string(body)) {}

    const std::string& command() const { return m_command; }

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
    // The raw text of a key's value, or none when absent; fails for a bytes payload.
    Result<std::optional<std::string_view>> raw(std::string_view key) const;
    // The value of a key as a JSON value (null when absent).
    Result<std::optional<json::ordered>> lookup(std::string_view key) const;
    Error invalid(std::string_view key, std::string reason) const;
    Error missing(std::string_view key) const;
    Error wrong_type(std::string_view key, const json::ordered& found, std::string_view expected) const;

    struct Span {
        std::size_t begin;
        std::size_t end;
    };

    std::string m_command;
    std::string m_body;
    // Each member's key and the place of its value in m_body; a repeated key counts once, its last value.
    std::unordered_map<std::string, Span> m_members;
    // Why the body holds no keys at all, when it is not a well-formed object.
    std::optional<std::string> m_body_error;
    bool m_bytes_payload;
};

// Describes a JSON value for type errors: "string \"2\"", "floating point `2.5`", "null", ...
std::string describe_json(const json::ordered& value);

} // namespace velmora::app
