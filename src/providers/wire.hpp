// The pieces every provider's request writer and reply reader share: number and image forms of the
// request, checks of what goes into headers and addresses, and the reading of replies and their errors.
#pragma once

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/result.hpp"

#include <functional>
#include <memory>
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

using json::compact;

// Media type and base64 data of an image entry: a data URL gives its own, anything else is JPEG data.
struct InlineImage {
    std::string media_type;
    std::string data;
};
InlineImage split_inline_image(std::string_view image);

// The most of a model's whole (not streamed) reply that is read: far above any answer's text, while a
// server that sends without end cannot fill the memory.
inline constexpr std::size_t max_reply_bytes = std::size_t(32) << 20;

// The whole body of a reply, or an error once it passes max_reply_bytes; the rest is left unread.
Result<std::string> read_reply_body(http::BodyStream& reply);

// The whole body read (up to max_reply_bytes) and parsed as JSON; an unreadable body gives the client's
// error, bad JSON its decoding error.
Result<json::ordered> read_json_body(http::BodyStream& reply);

// Opens the request as a stream and checks its status; `on_error_status` builds the message of a reply
// outside 200-299 from the stream (most providers read its body).
Result<std::unique_ptr<http::BodyStream>> open_checked(const http::Request& request,
                                                       const std::function<Error(http::BodyStream&)>& on_error_status);

// The message for a reply outside 200-299 that quotes its body: prefix + body, or the client's error when
// even the body cannot be read. A server that echoes the key or token it was sent gets it masked, so
// the message can be shown and logged.
Error error_with_body(http::BodyStream& reply, std::string_view prefix, std::string_view secret);

// The text with each occurrence of the secret replaced by "[redacted]". A secret of 8 bytes or more is
// masked wherever it stands, inside a longer run of characters too. A shorter one is masked only where
// it stands alone (no letter, digit or non-ASCII character next to it): a key of a few characters is
// likely part of ordinary words, masking those would garble the message, and a part of a word tells
// nothing of the key. An empty secret masks nothing.
std::string mask_secret(std::string_view text, std::string_view secret);

} // namespace velmora::providers
