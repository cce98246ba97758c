// Small helpers shared by the providers' request writers and reply readers.
#pragma once

#include "common/json.hpp"
#include "common/result.hpp"

#include <string>
#include <string_view>

namespace velmora::providers {

// A 32-bit float as the JSON number with the shortest decimal form that reads back as the same float
// (0.7f is written 0.7, not 0.699999988079071).
json::ordered f32_number(float value);

// Checks that the bytes are UTF-8; the error names the first bad sequence and where it starts.
Result<void> check_utf8(std::string_view bytes);

// Refuses a key or model name holding line breaks or other control characters before anything is sent:
// such a value could split a header or a request line. The message never repeats the value.
Result<void> check_api_key(std::string_view key);
Result<void> check_model(std::string_view model);

// The "HTTP client's decoding error": what a reply that does not read as the expected record gives.
Error decoding_error(std::string_view reason);

// The message of an error object met inside a stream: its "message" text when it has one, the error's
// own text when it is a string, else the error value as compact JSON.
std::string error_object_text(const json::ordered& error);

// Compact JSON text of a value, never throwing on bad UTF-8.
std::string compact(const json::ordered& value);

} // namespace velmora::providers
