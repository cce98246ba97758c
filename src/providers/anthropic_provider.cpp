/*
 * Sends a prompt with its images to the Anthropic messages interface and returns the reply as one
 * text or as a stream. Both ways go through send, which checks the target, builds the body and
 * opens the reply; they differ in the stream flag and in how the reply is read. A whole reply is
 * parsed and checked at once. A streamed one passes line by line through m_events, and event()
 * then adds text or stops the stream.
 */
#include "providers/anthropic_provider.hpp"

#include "providers/wire.hpp"

#include <fmt/format.h>

namespace velmora::providers {

namespace {

// Failed requests and errors in the middle of a stream share this prefix, so both read alike to
// the user.
constexpr std::string_view error_prefix = "Anthropic API error: ";

} // namespace

std::string AnthropicProvider::request_body(const GenerationInput& input, const GenerationSettings& settings,
                                            bool stream) const {
    json::ordered content = json::ordered::array();
    content.push_back(json::ordered{{"type", "text"}, {"text", input.prompt}});
    for (auto& image : input.images) {
        // The interface wants the media type and the data in separate fields, so the inline image
        // is split first.
        auto inline_image = split_inline_image(image);
        json::ordered source;
        source["type"] = "base64";
        source["media_type"] = inline_image.media_type;
        source["data"] = inline_image.data;
        content.push_back(json::ordered{{"type", "image"}, {"source", std::move(source)}});
    }
    json::ordered message;
    message["role"] = "user";
    message["content"] = std::move(content);
    json::ordered body;
    body["model"] = m_target.model;
    body["messages"] = json::ordered::array({std::move(message)});
    body["max_tokens"] = settings.max_tokens;
    body["temperature"] = f32_number(settings.temperature);
    // For a whole reply the key is left out rather than sent as false.
    if (stream)
        body["stream"] = true;
    return compact(body);
}

Result<std::unique_ptr<http::BodyStream>>
AnthropicProvider::send(const GenerationInput& input, const GenerationSettings& settings, bool stream) const {
    // Both checks come before the request is built, so a target that fails them costs no network
    // call.
    TRY(check_api_key(m_target.api_key));
    TRY(check_model(m_target.model));
    http::Request request{http::Method::Post,
                          fmt::format("{}/messages", m_target.base_url),
                          {http::Header{"x-api-key", m_target.api_key, true},
                           http::Header{"anthropic-version", "2023-06-01"},
                           http::Header{"content-type", "application/json"}},
                          request_body(input, settings, stream)};
    return open_checked(
        request, [&](http::BodyStream& reply) { return error_with_body(reply, error_prefix, m_target.api_key); });
}

Result<std::string> AnthropicProvider::generate(GenerationInput input, GenerationSettings settings) const {
    auto reply = TRY(send(input, settings, false));
    auto parsed = TRY(read_json_body(*reply));
    // end() stands both for a reply that is not an object and for a missing field, so one
    // comparison covers the two.
    auto content = parsed.is_object() ? parsed.find("content") : parsed.end();
    if (content == parsed.end() || !content->is_array())
        return std::unexpected(decoding_error("missing field `content`"));
    // Every block must carry its text, not only the first.
    for (auto& block : *content) {
        // One block without a text string fails the whole reply, even when the first block is
        // usable.
        auto text = block.is_object() ? block.find("text") : block.end();
        if (text == block.end() || !text->is_string())
            return std::unexpected(decoding_error("missing field `text`"));
    }
    // An empty list passes the loop above, so it must be caught before element 0 is read.
    if (content->empty())
        return fail(ErrorCode::Generic, "Anthropic API error: the reply holds no content");
    return (*content)[0]["text"].get<std::string>();
}

Result<std::unique_ptr<TextStream>> AnthropicProvider::stream_generate(GenerationInput input,
                                                                       GenerationSettings settings) const {
    // The result of send goes in unopened, so a failed request also reaches the caller through
    // decoded_stream.
    return decoded_stream<AnthropicStreamDecoder>(send(input, settings, true));
}

// A server-sent event has its name and data on separate lines; m_events brings them together for
// event().
void AnthropicStreamDecoder::line(std::string_view text, ChunkTexts& texts, std::vector<StreamItem>& out) {
    m_events.line(text, [&](std::string_view name, std::string_view data) { event(name, data, texts, out); });
}

// What m_events still hands out when the body ends takes the same path as any earlier event.
void AnthropicStreamDecoder::body_ended(ChunkTexts& texts, std::vector<StreamItem>& out) {
    m_events.end([&](std::string_view name, std::string_view data) { event(name, data, texts, out); });
}

void AnthropicStreamDecoder::event(std::string_view name, std::string_view data, ChunkTexts& texts,
                                   std::vector<StreamItem>& out) {
    // Once an error has stopped the stream, later events must not add text behind it.
    if (stopped())
        return;
    if (name == "content_block_delta") {
        auto parsed = json::parse(data);
        // A delta that cannot be read is skipped and the stream goes on; only an "error" event
        // stops it here.
        if (!parsed || !parsed->is_object())
            return;
        auto delta = parsed->find("delta");
        if (delta == parsed->end() || !delta->is_object())
            return;
        auto type = delta->find("type");
        auto text = delta->find("text");
        // Deltas of other types, such as "input_json_delta", are dropped. The end() tests must
        // come before the iterators are dereferenced.
        if (type != delta->end() && type->is_string() && *type == "text_delta" && text != delta->end() &&
            text->is_string())
            texts.add(text->get<std::string>());
        return;
    }
    // The service reports an overload or failure half-way as an "error" event: the reply is incomplete.
    if (name == "error") {
        auto parsed = json::parse(data);
        // When the data is not JSON or holds no error object, the raw data is reported instead, so
        // the failure is not lost.
        if (!parsed || !stop_on_error_object(*parsed, error_prefix, texts, out))
            stop_with_service_error(error_prefix, data, texts, out);
    }
}

} // namespace velmora::providers
