/*
 * Holds the steps shared by provider requests and replies: number and image conversion, checks
 * before sending, and bounded reading of replies. A request goes through open_checked, which hands
 * back an open stream or the error its callback builds from the failed reply. Whole bodies are
 * read through read_reply_body, so JSON replies and quoted error bodies obey the same size limit.
 * Quoted bodies also pass through mask_secret before they enter a message.
 */
#include "providers/wire.hpp"

#include "common/http_client.hpp"
#include "common/unicode.hpp"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <fmt/format.h>

namespace velmora::providers {

json::ordered f32_number(float value) {
    // 0.1f becomes the text "0.1" and then the double 0.1, where a direct conversion would give
    // 0.10000000149011612. The shortest text of a float is far below 32 characters, which leaves
    // room for the terminator strtod needs.
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    *end = '\0';
    // nlohmann writes a double with its own shortest form, so the double nearest to the float's shortest
    // decimal text comes out as exactly that text.
    return json::ordered(std::strtod(buffer, nullptr));
}

Result<void> check_utf8(std::string_view bytes) {
    auto at = unicode::first_invalid_utf8(bytes);
    if (at != std::string_view::npos)
        return fail(fmt::format("invalid utf-8 sequence from index {}", at));
    return {};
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

std::string error_object_text(const json::ordered& error) {
    if (error.is_string())
        return error.get<std::string>();
    if (error.is_object()) {
        // An object whose message is missing or not a string falls through to the compact JSON
        // below.
        auto message = error.find("message");
        if (message != error.end() && message->is_string())
            return message->get<std::string>();
    }
    return compact(error);
}

InlineImage split_inline_image(std::string_view image) {
    constexpr std::string_view marker = ";base64,";
    auto at = image.find(marker);
    if (at == std::string_view::npos)
        return {"image/jpeg", std::string(image)};
    std::string media_type(image.substr(0, at));
    // "data:image/png;base64,AAAA" gives "image/png" and "AAAA". The search restarts from the
    // front after each removal, so the loop ends only when no "data:" is left.
    for (auto data_at = media_type.find("data:"); data_at != std::string::npos; data_at = media_type.find("data:"))
        media_type.erase(data_at, 5);
    // Only the text up to a second marker is the data; anything after it is dropped.
    auto rest = image.substr(at + marker.size());
    return {std::move(media_type), std::string(rest.substr(0, rest.find(marker)))};
}

Result<std::string> read_reply_body(http::BodyStream& reply) {
    // One byte beyond the limit is requested so that a body of exactly 32 MiB, which is accepted,
    // can be told from a longer one.
    auto body = TRY(reply.read_up_to(max_reply_bytes + 1));
    if (body.size() > max_reply_bytes)
        return fail(ErrorCode::Network, "The model's reply is larger than 32 MiB and was not read");
    return body;
}

Result<json::ordered> read_json_body(http::BodyStream& reply) {
    auto body = TRY(read_reply_body(reply));
    auto parsed = json::parse(body);
    if (!parsed)
        return std::unexpected(decoding_error(parsed.error().message));
    return parsed;
}

Result<std::unique_ptr<http::BodyStream>> open_checked(const http::Request& request,
                                                       const std::function<Error(http::BodyStream&)>& on_error_status) {
    http::Client client;
    auto reply = TRY(client.open(request));
    // The callback gets the stream while it is still open, so it can read the error body; the
    // stream is then dropped on return.
    if (!reply->success())
        return std::unexpected(on_error_status(*reply));
    return reply;
}

Error error_with_body(http::BodyStream& reply, std::string_view prefix, std::string_view secret) {
    auto body = read_reply_body(reply);
    if (!body)
        return body.error();
    // Only the body is masked; the prefix is used as given, so it must not contain the secret.
    return Error(ErrorCode::Network, fmt::format("{}{}", prefix, mask_secret(*body, secret)));
}

std::string mask_secret(std::string_view text, std::string_view secret) {
    // Below this length a key is masked only where it stands alone (see the header).
    constexpr std::size_t masked_anywhere_from = 8;
    auto in_word = [](char c) {
        // isalnum needs a non-negative value, hence the cast. Bytes from 0x80 up belong to
        // non-ASCII characters and count as part of a word.
        auto byte = static_cast<unsigned char>(c);
        return std::isalnum(byte) || byte >= 0x80;
    };
    // An empty secret would match without moving the search forward, so the loop below might never
    // end.
    if (secret.empty())
        return std::string(text);
    // Built anew from the text, never searched again after a replacement: a secret that is part of
    // "[redacted]" must not be found in the mask itself.
    std::string masked;
    std::size_t copied = 0;
    for (auto at = text.find(secret); at != std::string_view::npos; at = text.find(secret, at)) {
        auto end = at + secret.size();
        // With the secret "abc", "key=abc." is masked but "xabcx" is left, because letters touch
        // it.
        bool alone = (at == 0 || !in_word(text[at - 1])) && (end == text.size() || !in_word(text[end]));
        if (secret.size() < masked_anywhere_from && !alone) {
            // Moving one byte rather than past the match lets an overlapping occurrence still be
            // found; the skipped text is copied later, as copied has not moved.
            ++at;
            continue;
        }
        masked.append(text.substr(copied, at - copied));
        masked += "[redacted]";
        copied = at = end;
    }
    masked.append(text.substr(copied));
    return masked;
}

} // namespace velmora::providers
