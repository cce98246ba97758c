/*
 * Sends prompts to the cloud service under the session's token and reads its replies, whole or
 * streamed, in several JSON shapes. send builds the request and opens the reply; on a 401 it has
 * refresh_session store a new token in the shared session and repeats the request once. generate
 * then tries the known whole-reply shapes in turn, while stream_generate leaves the reply to
 * CloudStreamDecoder. The decoder accepts event payloads, bare JSON lines and plain text.
 */
#include "providers/cloud_provider.hpp"

#include "cloud/api_paths.hpp"
#include "common/unicode.hpp"
#include "providers/wire.hpp"

#include <fmt/format.h>

namespace velmora::providers {

namespace {

constexpr std::string_view no_session = "No Cloud JWT found. Please login.";
constexpr std::string_view error_prefix = "Cloud AI error: ";

// A value that is no object, a missing key and a member that is no string all give nullopt, so
// callers can try one shape after another without checking first.
std::optional<std::string> string_member(const json::ordered& value, std::string_view key) {
    if (!value.is_object())
        return std::nullopt;
    auto it = value.find(key);
    if (it == value.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The two whole-reply shapes in order: {"text"} (or ["text"]), then the chat-completion shape.
std::optional<std::string> read_whole_reply(const json::ordered& value) {
    // The order matters when a reply fits two shapes: with both "text" and "choices" present,
    // "text" is returned.
    if (auto text = string_member(value, "text"))
        return text;
    if (value.is_array() && !value.empty() && value[0].is_string())
        return value[0].get<std::string>();
    if (!value.is_object())
        return std::nullopt;
    auto choices = value.find("choices");
    if (choices == value.end() || !choices->is_array() || choices->empty())
        return std::nullopt;
    // Every choice must carry string content although only the first is returned; one bad choice
    // makes the whole reply unreadable. The check also makes the unchecked access after the loop
    // valid.
    for (auto& choice : *choices) {
        auto message = choice.is_object() ? choice.find("message") : choice.end();
        if (message == choice.end() || !string_member(*message, "content"))
            return std::nullopt;
    }
    return (*choices)[0]["message"]["content"].get<std::string>();
}

// What a "data: " payload gives: "text", "delta", "response", then choices[0].delta.content.
std::optional<std::string> payload_text(const json::ordered& value) {
    // The first key that holds a string wins, even an empty one: {"text": "", "delta": "a"} gives
    // "". A "delta" that is an object is passed over here.
    for (auto key : {"text", "delta", "response"})
        if (auto text = string_member(value, key))
            return text;
    if (!value.is_object())
        return std::nullopt;
    auto choices = value.find("choices");
    if (choices == value.end() || !choices->is_array() || choices->empty())
        return std::nullopt;
    // Only the first choice is looked at, unlike in read_whole_reply. A delta without content
    // gives nullopt, which the decoder does not treat as a failure in itself.
    auto& first = (*choices)[0];
    if (!first.is_object() || !first.contains("delta"))
        return std::nullopt;
    return string_member(first["delta"], "content");
}

} // namespace

std::string_view cloud_endpoint_path(CloudEndpoint endpoint) {
    switch (endpoint) {
    case CloudEndpoint::Chat:
        return cloud::api_paths::chat;
    case CloudEndpoint::Rewrite:
        return cloud::api_paths::rewrite;
    case CloudEndpoint::Research:
        return cloud::api_paths::research;
    case CloudEndpoint::Knowledge:
        return cloud::api_paths::knowledge;
    case CloudEndpoint::Image:
        return cloud::api_paths::image;
    }
    // A value that matches no case falls back to the chat path.
    return cloud::api_paths::chat;
}

// "stream" is sent in both cases, as true or false, while "images" is left out when there are
// none.
std::string CloudProvider::request_body(const GenerationInput& input, const GenerationSettings& settings,
                                        bool stream) const {
    json::ordered body;
    body["model"] = m_target.model;
    body["prompt"] = input.prompt;
    body["temperature"] = f32_number(settings.temperature);
    body["max_tokens"] = settings.max_tokens;
    body["top_p"] = f32_number(settings.top_p);
    body["stream"] = stream;
    if (!input.images.empty())
        body["images"] = input.images;
    return compact(body);
}

// Trades the current token for a new one. The new token goes into the session and is not returned,
// so the caller has to read the session again.
Result<void> CloudProvider::refresh_session() const {
    auto token = m_session->get_jwt();
    if (!token)
        return fail(ErrorCode::Network, std::string(no_session));
    http::Client client;
    auto reply = TRY(client.send(http::Request{http::Method::Post,
                                               fmt::format("{}{}", m_target.base_url, cloud::api_paths::refresh),
                                               {http::bearer(*token)},
                                               {}}));
    if (!reply.success())
        return fail(ErrorCode::Network, "Failed to refresh session");
    auto parsed = json::parse(reply.body);
    if (!parsed)
        return std::unexpected(decoding_error(parsed.error().message));
    auto fresh = string_member(*parsed, "token");
    if (!fresh)
        return fail(ErrorCode::Network, "No token in refresh response");
    // Reached only once the reply has been checked in full, so a failed refresh does not replace
    // the token in the session.
    m_session->set_jwt(std::move(*fresh));
    return {};
}

Result<std::unique_ptr<http::BodyStream>> CloudProvider::send(const GenerationInput& input,
                                                              const GenerationSettings& settings, bool stream) const {
    // The session is checked before the model, so a user who is not logged in gets the login
    // message first.
    auto token = m_session->get_jwt();
    if (!token)
        return fail(ErrorCode::Network, std::string(no_session));
    TRY(check_model(m_target.model));
    http::Client client;
    http::Request request{http::Method::Post,
                          fmt::format("{}{}", m_target.base_url, endpoint_path()),
                          {http::json_content_type(), http::bearer(*token)},
                          request_body(input, settings, stream)};
    auto reply = TRY(client.open(request));
    // Only the first reply is compared with 401; the repeated request's reply stands as it is.
    if (reply->status() == 401 && refresh_session()) {
        auto fresh = m_session->get_jwt();
        if (!fresh)
            return fail(ErrorCode::Network, std::string(no_session));
        // The local copy must follow the session as well, because error_with_body below is given
        // the token the last request used.
        token = fresh;
        // The bearer header is replaced by position: it is the last one in the list above. A
        // header added after it there would be overwritten here, and the old token sent again.
        request.headers.back() = http::bearer(*token);
        // The first reply is let go before the second request opens, so the two are not held at
        // the same time.
        reply.reset();
        reply = TRY(client.open(request));
    }
    if (!reply->success())
        return std::unexpected(error_with_body(*reply, error_prefix, *token));
    return reply;
}

Result<std::string> CloudProvider::generate(GenerationInput input, GenerationSettings settings) const {
    auto reply = TRY(send(input, settings, false));
    // JSON that parses but fits none of the shapes gives no text and becomes the "Unknown format"
    // error.
    auto text = read_whole_reply(TRY(read_json_body(*reply)));
    if (!text)
        return fail(ErrorCode::Json, "Failed to parse cloud response: Unknown format");
    return *text;
}

Result<std::unique_ptr<TextStream>> CloudProvider::stream_generate(GenerationInput input,
                                                                   GenerationSettings settings) const {
    return decoded_stream<CloudStreamDecoder>(send(input, settings, true));
}

void CloudStreamDecoder::line(std::string_view text, ChunkTexts& texts, std::vector<StreamItem>& out) {
    auto trimmed = unicode::trim_white_space(text);
    // A true result means m_events has dealt with the line; only the others are tried as bare JSON
    // or plain text.
    if (m_events.line(trimmed, [&](std::string_view, std::string_view payload) { data(payload, texts, out); }))
        return;
    // A line that starts like an object but does not parse is dropped, not shown as text.
    if (trimmed.starts_with('{')) {
        auto parsed = json::parse(trimmed);
        if (!parsed)
            return;
        if (auto text = string_member(*parsed, "text"))
            texts.add(*text);
        else
            stop_on_error_object(*parsed, error_prefix, texts, out);
        return;
    }
    // Other lines count as reply text and lose the white space around them.
    texts.add(trimmed);
}

void CloudStreamDecoder::data(std::string_view payload, ChunkTexts& texts, std::vector<StreamItem>& out) {
    // The end marker only adds no text; it does not stop the decoder.
    if (payload == "[DONE]")
        return;
    auto parsed = json::parse(payload);
    if (!parsed) {
        // A payload that is not JSON is itself the text: "data: Hello" gives "Hello".
        texts.add(payload);
        return;
    }
    if (auto text = payload_text(*parsed))
        texts.add(*text);
    else
        stop_on_error_object(*parsed, error_prefix, texts, out); // the service gave up half-way
}

} // namespace velmora::providers
