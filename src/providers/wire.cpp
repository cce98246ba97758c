#include "providers/wire.hpp"

#include "common/http_client.hpp"

#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

namespace velmora::providers {

json::ordered f32_number(float value) {
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    *end = '\0';
    // nlohmann writes a double with its own shortest form, so the double nearest to the float's shortest
    // decimal text comes out as exactly that text.
    return json::ordered(std::strtod(buffer, nullptr));
}

namespace {

// Length of the valid UTF-8 sequence at `at`, or 0 when it is not one.
std::size_t sequence_length(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(at);
    if (b0 < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (b0 >= 0xC2 && b0 <= 0xDF)
        length = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            low = 0xA0;
        if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            low = 0x90;
        if (b0 == 0xF4)
            high = 0x8F;
    } else
        return 0;
    if (at + length > s.size())
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

char32_t decode(std::string_view s, std::size_t at, std::size_t length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
    switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
    }
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

} // namespace

Result<void> check_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        if (static_cast<unsigned char>(bytes[at]) < 0x80) { // most of every reply is ASCII
            ++at;
            continue;
        }
        auto length = sequence_length(bytes, at);
        if (!length)
            return fail(fmt::format("invalid utf-8 sequence from index {}", at));
        at += length;
    }
    return {};
}

std::string_view trim_unicode(std::string_view text) {
    // Leading: walk forward over white space.
    std::size_t start = 0;
    while (start < text.size()) {
        auto length = sequence_length(text, start);
        if (!length || !is_white_space(decode(text, start, length)))
            break;
        start += length;
    }
    // Trailing: find each character's start by skipping continuation bytes backwards.
    std::size_t end = text.size();
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80)
            --begin;
        auto length = sequence_length(text, begin);
        if (length != end - begin || !is_white_space(decode(text, begin, length)))
            break;
        end = begin;
    }
    return text.substr(start, end - start);
}

Result<void> check_api_key(std::string_view key) {
    if (http::has_control_characters(key))
        return fail(ErrorCode::Validation, "Invalid API key: it contains line breaks or other control characters");
    return {};
}

Result<void> check_model(std::string_view model) {
    if (http::has_control_characters(model))
        return fail(ErrorCode::Validation, "Invalid model name: it contains line breaks or other control characters");
    return {};
}

Error decoding_error(std::string_view reason) {
    return Error(ErrorCode::Json, fmt::format("error decoding response body: {}", reason));
}

std::string compact(const json::ordered& value) {
    return value.dump(-1, ' ', false, json::ordered::error_handler_t::replace);
}

std::string error_object_text(const json::ordered& error) {
    if (error.is_string())
        return error.get<std::string>();
    if (error.is_object()) {
        auto message = error.find("message");
        if (message != error.end() && message->is_string())
            return message->get<std::string>();
    }
    return compact(error);
}

} // namespace velmora::providers
