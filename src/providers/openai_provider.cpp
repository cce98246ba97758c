/*
 * Sends a prompt as a single user message to a chat completions endpoint and returns the text of
 * the first choice, whole or as a stream. Both public calls share send, which checks key and model
 * before opening the request. A whole reply goes through read_whole_reply. A streamed one is cut
 * into lines, gathered into events by m_events and handed to data, which reads one delta at a
 * time. That reader keeps its state between calls, so lines must arrive in order, with body_ended
 * last.
 */
#include "providers/openai_provider.hpp"

#include "common/log.hpp"
#include "common/unicode.hpp"
#include "providers/wire.hpp"

#include <fmt/format.h>

namespace velmora::providers {

namespace {

constexpr std::string_view log_target = log::target<"ai::providers::openai">;
constexpr std::string_view error_prefix = "OpenAI API error: ";

// Returns the content of the first choice, yet checks every choice: a malformed second one fails
// the whole reply.
Result<std::string> read_whole_reply(const json::ordered& value) {
    // A value that is no object yields end() as well, so the single test below covers both a wrong
    // type and a missing key.
    auto choices = value.is_object() ? value.find("choices") : value.end();
    if (choices == value.end() || !choices->is_array())
        return fail(ErrorCode::Json, "missing field `choices`");
    std::optional<std::string> first;
    for (auto& choice : *choices) {
        auto message = choice.is_object() ? choice.find("message") : choice.end();
        if (message == choice.end() || !message->is_object())
            return fail(ErrorCode::Json, "missing field `message`");
        auto content = message->find("content");
        if (content == message->end() || !content->is_string())
            return fail(ErrorCode::Json, "invalid type for `content`, expected a string");
        if (!first)
            first = content->get<std::string>();
    }
    // An empty list is well-formed JSON, so it gets the Generic code. generate relies on that
    // difference to pass this message on unwrapped.
    if (!first)
        return fail(ErrorCode::Generic, "OpenAI API error: the reply holds no choices");
    return *first;
}

// The text of one stream delta: nullopt when the first choice carries none; an error when the data is
// not a stream response at all.
Result<std::optional<std::string>> read_delta(const json::ordered& value) {
    auto choices = value.is_object() ? value.find("choices") : value.end();
    if (choices == value.end() || !choices->is_array())
        return fail(ErrorCode::Json, "missing field `choices`");
    std::optional<std::string> text;
    bool first = true;
    for (auto& choice : *choices) {
        auto delta = choice.is_object() ? choice.find("delta") : choice.end();
        if (delta == choice.end() || !delta->is_object())
            return fail(ErrorCode::Json, "missing field `delta`");
        auto content = delta->find("content");
        // Absent or null content is a valid delta without text; a number or an object is an error.
        if (content != delta->end() && !content->is_null() && !content->is_string())
            return fail(ErrorCode::Json, "invalid type for `content`, expected a string");
        // Only the first choice supplies text. Deltas "A" and "B" in one event give "A"; if the
        // first has no content, the result is nullopt even though the second holds "B".
        if (first && content != delta->end() && content->is_string())
            text = content->get<std::string>();
        first = false;
    }
    // An empty choices list also ends here as nullopt, whereas read_whole_reply treats it as an
    // error.
    return text;
}

} // namespace

std::string OpenAIProvider::endpoint() const {
    std::string_view base = m_target.base_url;
    // Shortens the view only, not the stored address. A base ending in "v1//" gives
    // "v1/chat/completions", so a trailing slash never doubles the separator.
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return fmt::format("{}/chat/completions", base);
}

std::string OpenAIProvider::request_body(const GenerationInput& input, const GenerationSettings& settings,
                                         bool stream) const {
    json::ordered content;
    // Without images the content is a plain string; with images it becomes a list of typed parts,
    // the prompt first and the images after it in their given order.
    if (input.images.empty()) {
        content = input.prompt;
    } else {
        content = json::ordered::array();
        content.push_back(json::ordered{{"type", "text"}, {"text", input.prompt}});
        for (auto& image : input.images) {
            // Web addresses pass as they are; anything else is declared as base64 JPEG data.
            std::string url = image.size() > 3 && image.starts_with("http") ? image : "data:image/jpeg;base64," + image;
            content.push_back(json::ordered{{"type", "image_url"}, {"image_url", json::ordered{{"url", url}}}});
        }
    }
    json::ordered message;
    message["role"] = "user";
    message["content"] = std::move(content);
    json::ordered body;
    body["model"] = m_target.model;
    body["messages"] = json::ordered::array({std::move(message)});
    body["temperature"] = f32_number(settings.temperature);
    body["max_tokens"] = settings.max_tokens;
    body["top_p"] = f32_number(settings.top_p);
    body["stream"] = stream;
    return compact(body);
}

Result<std::unique_ptr<http::BodyStream>> OpenAIProvider::send(const GenerationInput& input,
                                                               const GenerationSettings& settings, bool stream) const {
    // The key is tested before the model, so when both are refused the caller hears about the key.
    TRY(check_api_key(m_target.api_key));
    TRY(check_model(m_target.model));
    http::Request request{http::Method::Post,
                          endpoint(),
                          {http::bearer(m_target.api_key), http::json_content_type()},
                          request_body(input, settings, stream)};
    return open_checked(
        request, [&](http::BodyStream& reply) { return error_with_body(reply, error_prefix, m_target.api_key); });
}

Result<std::string> OpenAIProvider::generate(GenerationInput input, GenerationSettings settings) const {
    auto reply = TRY(send(input, settings, false));
    auto text = read_whole_reply(TRY(read_json_body(*reply)));
    // Only shape errors are wrapped as decoding errors. The empty-choices error keeps its own code
    // and text, and a failure of send or read_json_body has already returned above.
    if (!text && text.error().code == ErrorCode::Json)
        return std::unexpected(decoding_error(text.error().message));
    return text;
}

Result<std::unique_ptr<TextStream>> OpenAIProvider::stream_generate(GenerationInput input,
                                                                    GenerationSettings settings) const {
    return decoded_stream<OpenAIStreamDecoder>(send(input, settings, true));
}

void OpenAIStreamDecoder::line(std::string_view text, ChunkTexts& texts, std::vector<StreamItem>& out) {
    // A line may complete no event, in which case data is not called. The event name is ignored.
    // this-> is needed because the lambda's parameter hides the method of the same name.
    m_events.line(text, [&](std::string_view, std::string_view data) { this->data(data, texts, out); });
}

void OpenAIStreamDecoder::body_ended(ChunkTexts& texts, std::vector<StreamItem>& out) {
    // The last event may end with the body instead of a blank line; it is still read.
    m_events.end([&](std::string_view, std::string_view data) { this->data(data, texts, out); });
}

void OpenAIStreamDecoder::data(std::string_view data, ChunkTexts& texts, std::vector<StreamItem>& out) {
    // Events can still be handed over after an error has ended the stream, for instance from
    // body_ended; without this test, text could follow the error.
    if (stopped())
        return;
    // Trimming walks the whole text, so it is left to the data that can be the end marker at all.
    constexpr std::string_view done_marker = "[DONE]";
    // The marker is not valid JSON, so parsing it would turn a normal end into a failure. A delta
    // whose text merely contains "[DONE]" passes the search but fails the comparison, and is read
    // like any other.
    if (data.find(done_marker) != std::string_view::npos && unicode::trim_white_space(data) == done_marker)
        return;
    auto parsed = json::parse(data);
    auto delta = parsed ? read_delta(*parsed) : Result<std::optional<std::string>>(std::unexpected(parsed.error()));
    if (delta) {
        // No content adds nothing, while an empty string is still passed to add.
        if (*delta)
            texts.add(**delta);
        return;
    }
    // The service reports a failure half-way (rate limit, overload) as an error object.
    if (parsed && stop_on_error_object(*parsed, error_prefix, texts, out))
        return;
    // Any other data that does not read would silently drop text from the reply, so it ends the stream too.
    auto message = fmt::format("Failed to parse OpenAI stream response: {} - JSON: {}", delta.error().message, data);
    log::error(log_target, "{}", message);
    // Flushing before stopping keeps the text already read ahead of the error.
    texts.flush_to(out);
    stop_with(out, Error(ErrorCode::Json, std::move(message)));
}

} // namespace velmora::providers
