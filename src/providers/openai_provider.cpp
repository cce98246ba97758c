#include "providers/openai_provider.hpp"

#include "common/log.hpp"
#include "common/unicode.hpp"
#include "providers/wire.hpp"

#include <fmt/format.h>

namespace velmora::providers {

namespace {

constexpr std::string_view log_target = "velmora_lib::ai::providers::openai";

Result<std::string> read_whole_reply(const json::ordered& value) {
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
        if (content != delta->end() && !content->is_null() && !content->is_string())
            return fail(ErrorCode::Json, "invalid type for `content`, expected a string");
        if (first && content != delta->end() && content->is_string())
            text = content->get<std::string>();
        first = false;
    }
    return text;
}

// The end of the first event in the buffer: a line feed followed by another, directly or after one "\r".
std::optional<std::size_t> event_end(std::string_view buffer) {
    for (auto at = buffer.find('\n'); at != std::string_view::npos; at = buffer.find('\n', at + 1)) {
        if (at + 1 < buffer.size() && buffer[at + 1] == '\n')
            return at + 2;
        if (at + 2 < buffer.size() && buffer[at + 1] == '\r' && buffer[at + 2] == '\n')
            return at + 3;
    }
    return std::nullopt;
}

} // namespace

std::string OpenAIProvider::endpoint() const {
    std::string_view base = m_base_url;
    while (base.ends_with('/'))
        base.remove_suffix(1);
    return fmt::format("{}/chat/completions", base);
}

std::string OpenAIProvider::request_body(const GenerationInput& input, const GenerationSettings& settings,
                                         bool stream) const {
    json::ordered content;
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
    body["model"] = m_model;
    body["messages"] = json::ordered::array({std::move(message)});
    body["temperature"] = f32_number(settings.temperature);
    body["max_tokens"] = settings.max_tokens;
    body["top_p"] = f32_number(settings.top_p);
    body["stream"] = stream;
    return compact(body);
}

Result<std::unique_ptr<http::BodyStream>> OpenAIProvider::send(const GenerationInput& input,
                                                               const GenerationSettings& settings, bool stream) const {
    TRY(check_api_key(m_api_key));
    TRY(check_model(m_model));
    http::Request request{http::Method::Post,
                          endpoint(),
                          {http::bearer(m_api_key), http::json_content_type()},
                          request_body(input, settings, stream)};
    return open_checked(
        request, [&](http::BodyStream& reply) { return error_with_body(reply, "OpenAI API error: ", m_api_key); });
}

Result<std::string> OpenAIProvider::generate(GenerationInput input, GenerationSettings settings) const {
    auto reply = TRY(send(input, settings, false));
    auto text = read_whole_reply(TRY(read_json_body(*reply)));
    if (!text && text.error().code == ErrorCode::Json)
        return std::unexpected(decoding_error(text.error().message));
    return text;
}

Result<std::unique_ptr<TextStream>> OpenAIProvider::stream_generate(GenerationInput input,
                                                                    GenerationSettings settings) const {
    return decoded_stream<OpenAIStreamDecoder>(send(input, settings, true));
}

void OpenAIStreamDecoder::event(std::string_view bytes, ChunkTexts& texts, std::vector<StreamItem>& out) {
    if (!accept_utf8(bytes, texts, out))
        return;
    std::size_t start = 0;
    while (start <= bytes.size() && !stopped()) {
        auto newline = bytes.find('\n', start);
        auto end = newline == std::string_view::npos ? bytes.size() : newline;
        auto line = bytes.substr(start, end - start);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        start = end + 1;
        if (!line.starts_with("data: "))
            continue;
        auto data = line.substr(6);
        if (unicode::trim_white_space(data) == "[DONE]")
            continue;
        auto parsed = json::parse(data);
        auto delta = parsed ? read_delta(*parsed) : Result<std::optional<std::string>>(std::unexpected(parsed.error()));
        if (delta) {
            if (*delta)
                texts.add(**delta);
            continue;
        }
        // The service reports a failure half-way (rate limit, overload) as an error object: the reply
        // is incomplete, so the stream ends with that failure.
        if (parsed && parsed->is_object() && parsed->contains("error")) {
            texts.flush_to(out);
            stop_with(out, Error(ErrorCode::Network,
                                 fmt::format("OpenAI API error: {}", error_object_text((*parsed)["error"]))));
            return;
        }
        // Any other data that does not read would silently drop text from the reply, so it ends the stream too.
        auto message =
            fmt::format("Failed to parse OpenAI stream response: {} - JSON: {}", delta.error().message, data);
        log::error(log_target, "{}", message);
        texts.flush_to(out);
        stop_with(out, Error(ErrorCode::Json, std::move(message)));
        return;
    }
}

void OpenAIStreamDecoder::feed(std::string_view chunk, std::vector<StreamItem>& out) {
    m_pending.append(chunk);
    ChunkTexts texts;
    std::size_t consumed = 0;
    while (!stopped()) {
        auto end = event_end(std::string_view(m_pending).substr(consumed));
        if (!end)
            break;
        event(std::string_view(m_pending).substr(consumed, *end), texts, out);
        consumed += *end;
    }
    m_pending.erase(0, consumed);
    if (!stopped())
        texts.flush_to(out);
}

void OpenAIStreamDecoder::finish(std::vector<StreamItem>& out) {
    // The last event may end with the body instead of a blank line; it is still read.
    if (m_pending.empty() || stopped())
        return;
    ChunkTexts texts;
    event(m_pending, texts, out);
    m_pending.clear();
    if (!stopped())
        texts.flush_to(out);
}

} // namespace velmora::providers
