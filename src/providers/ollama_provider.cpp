/*
 * Turns a prompt into one POST to a local server and reads the answer either whole or line by
 * line. Both public calls go through send, which checks the model and opens the request, so they
 * differ only in the stream flag and in what reads the reply. read_response judges the whole reply
 * and each streamed line alike, so both must have the same shape. Failures come back as error
 * results, or as an item that ends the stream.
 */
#include "providers/ollama_provider.hpp"

#include "common/log.hpp"
#include "common/unicode.hpp"
#include "providers/wire.hpp"

#include <fmt/format.h>

namespace velmora::providers {

namespace {

constexpr std::string_view log_target = log::target<"ai::providers::ollama">;
constexpr std::string_view error_prefix = "Ollama API error: ";

// {"response": string, "done": bool}, both required; other keys ignored.
Result<std::string> read_response(const json::ordered& value) {
    if (!value.is_object())
        return fail(ErrorCode::Json, "invalid type: expected struct OllamaResponse");
    auto response = value.find("response");
    auto done = value.find("done");
    if (response == value.end())
        return fail(ErrorCode::Json, "missing field `response`");
    if (!response->is_string())
        return fail(ErrorCode::Json, "invalid type for `response`, expected a string");
    // The value of "done" is not used, only its presence and type are checked, so an object that
    // merely happens to hold a "response" string is refused.
    if (done == value.end())
        return fail(ErrorCode::Json, "missing field `done`");
    if (!done->is_boolean())
        return fail(ErrorCode::Json, "invalid type for `done`, expected a boolean");
    return response->get<std::string>();
}

} // namespace

std::string OllamaProvider::request_body(const GenerationInput& input, const GenerationSettings& settings,
                                         bool stream) const {
    json::ordered body;
    body["model"] = m_target.model;
    body["prompt"] = input.prompt;
    body["stream"] = stream;
    json::ordered options;
    options["temperature"] = f32_number(settings.temperature);
    // The two casts keep the low 32 bits and read them as signed: 10 stays 10, while 4294967295 is
    // sent as -1.
    options["num_predict"] = static_cast<std::int32_t>(static_cast<std::uint32_t>(settings.max_tokens));
    options["top_p"] = f32_number(settings.top_p);
    body["options"] = std::move(options);
    if (!input.images.empty())
        body["images"] = input.images;
    return compact(body);
}

Result<std::unique_ptr<http::BodyStream>> OllamaProvider::send(const GenerationInput& input,
                                                               const GenerationSettings& settings, bool stream) const {
    // Checked before the request is built, so a refused model name costs no network call.
    TRY(check_model(m_target.model));
    http::Request request{http::Method::Post,
                          fmt::format("{}/api/generate", m_target.base_url),
                          {http::json_content_type()},
                          request_body(input, settings, stream)};
    // The server's own error text in the body is not shown: the status says enough.
    return open_checked(request, [](http::BodyStream& reply) {
        return Error(ErrorCode::Network, fmt::format("{}{}", error_prefix, http::status_text(reply.status())));
    });
}

Result<std::string> OllamaProvider::generate(GenerationInput input, GenerationSettings settings) const {
    auto reply = TRY(send(input, settings, false));
    auto parsed = TRY(read_json_body(*reply));
    // Only the message of a shape error survives; decoding_error wraps it as a failure to decode
    // the body.
    auto text = read_response(parsed);
    if (!text)
        return std::unexpected(decoding_error(text.error().message));
    return text;
}

Result<std::unique_ptr<TextStream>> OllamaProvider::stream_generate(GenerationInput input,
                                                                    GenerationSettings settings) const {
    return decoded_stream<OllamaStreamDecoder>(send(input, settings, true));
}

void OllamaStreamDecoder::line(std::string_view text, ChunkTexts& texts, std::vector<StreamItem>& out) {
    auto trimmed = unicode::trim_white_space(text);
    // Blank text is no JSON and would otherwise end the stream with a parse error.
    if (trimmed.empty())
        return;
    auto parsed = json::parse(trimmed);
    // Folds a parse error and a shape error into one result. parsed itself is kept, because the
    // error-object test below needs the JSON of a line that parsed but lacks "response".
    Result<std::string> response =
        parsed ? read_response(*parsed) : Result<std::string>(std::unexpected(parsed.error()));
    if (response) {
        texts.add(*response);
        return;
    }
    // A line that reports a failure of the server (the model crashed, ran out of memory) ends the stream
    // with that failure rather than letting the reply look complete.
    if (parsed && stop_on_error_object(*parsed, error_prefix, texts, out))
        return;
    // Any other line that does not read would silently drop text from the reply, so it ends the stream too.
    auto message = fmt::format("Failed to parse Ollama response: {} - Line: {}", response.error().message, trimmed);
    log::error(log_target, "{}", message);
    // Text gathered before the bad line goes out first, so the error item comes after it.
    texts.flush_to(out);
    stop_with(out, Error(ErrorCode::Json, std::move(message)));
}

} // namespace velmora::providers
