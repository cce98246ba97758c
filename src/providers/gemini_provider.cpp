/*
 * Sends prompts and images to the Gemini API and reads the answer either whole or as a stream.
 * Both ways go through send(), which checks key and model, builds the address and body, and opens
 * the reply. A whole reply is parsed and checked strictly, and any mismatch is an error. A
 * streamed reply is cut into array elements by counting brackets, and an element that does not
 * have the expected shape is skipped unless it is an error object, which ends the stream.
 */
#include "providers/gemini_provider.hpp"

#include "providers/wire.hpp"

#include <fmt/format.h>

namespace velmora::providers {

namespace {

constexpr std::string_view error_prefix = "Gemini API error: ";

// The whole reply, read as its records: a candidate needs "content", every part needs a string "text".
Result<void> check_whole_reply(const json::ordered& value) {
    if (!value.is_object())
        return fail(ErrorCode::Json, "invalid type: expected struct GeminiResponse");
    auto candidates = value.find("candidates");
    // Absent or null candidates pass, so that generate() can report the prompt feedback instead of
    // a parse failure.
    if (candidates == value.end() || candidates->is_null())
        return {};
    if (!candidates->is_array())
        return fail(ErrorCode::Json, "invalid type for `candidates`, expected a sequence");
    for (auto& candidate : *candidates) {
        auto content = candidate.is_object() ? candidate.find("content") : candidate.end();
        if (content == candidate.end() || !content->is_object())
            return fail(ErrorCode::Json, "missing field `content`");
        auto parts = content->find("parts");
        // Content without "parts" is accepted and later read as empty text; a "parts" that is
        // present but null fails the array check below.
        if (parts == content->end())
            continue;
        if (!parts->is_array())
            return fail(ErrorCode::Json, "invalid type for `parts`, expected a sequence");
        for (auto& part : *parts) {
            auto text = part.is_object() ? part.find("text") : part.end();
            if (text == part.end() || !text->is_string())
                return fail(ErrorCode::Json, "missing field `text`");
        }
    }
    return {};
}

} // namespace

// The key travels in the query string, not in a header. With model "m" and key "k", a streamed
// request ends in "/models/m:streamGenerateContent?key=k".
std::string GoogleGeminiProvider::endpoint(bool stream) const {
    return fmt::format("{}/models/{}:{}?key={}", m_target.base_url, http::percent_encode(m_target.model),
                       stream ? "streamGenerateContent" : "generateContent", http::percent_encode(m_target.api_key));
}

std::string GoogleGeminiProvider::request_body(const GenerationInput& input, const GenerationSettings& settings) const {
    json::ordered parts = json::ordered::array();
    parts.push_back(json::ordered{{"text", input.prompt}});
    // Each image becomes a part of its own after the prompt, in input order.
    for (auto& image : input.images) {
        auto inline_image = split_inline_image(image);
        json::ordered data;
        data["mimeType"] = inline_image.media_type;
        data["data"] = inline_image.data;
        parts.push_back(json::ordered{{"inline_data", std::move(data)}});
    }
    json::ordered content;
    content["role"] = "user";
    content["parts"] = std::move(parts);
    json::ordered config;
    // Widening 0.7f directly to double would give 0.699999988079071, so both float settings go
    // through f32_number.
    config["temperature"] = f32_number(settings.temperature);
    config["maxOutputTokens"] = settings.max_tokens;
    config["topP"] = f32_number(settings.top_p);
    json::ordered body;
    body["contents"] = json::ordered::array({std::move(content)});
    body["generationConfig"] = std::move(config);
    return compact(body);
}

Result<std::unique_ptr<http::BodyStream>>
GoogleGeminiProvider::send(const GenerationInput& input, const GenerationSettings& settings, bool stream) const {
    // Both checks run before the address is built, so a rejected key or model returns without
    // opening a connection.
    TRY(check_api_key(m_target.api_key));
    TRY(check_model(m_target.model));
    http::Request request{
        http::Method::Post, endpoint(stream), {http::json_content_type()}, request_body(input, settings)};
    return open_checked(
        request, [&](http::BodyStream& reply) { return error_with_body(reply, error_prefix, m_target.api_key); });
}

Result<std::string> GoogleGeminiProvider::generate(GenerationInput input, GenerationSettings settings) const {
    auto reply = TRY(send(input, settings, false));
    auto body = TRY(read_reply_body(*reply));
    auto parsed = json::parse(body);
    if (!parsed)
        return fail(ErrorCode::Json,
                    fmt::format("Failed to parse Gemini response: {}. Body: {}", parsed.error().message, body));
    // The lookups below index candidates, content and text without testing them again; they rely
    // on this check having passed.
    if (auto checked = check_whole_reply(*parsed); !checked)
        return fail(ErrorCode::Json,
                    fmt::format("Failed to parse Gemini response: {}. Body: {}", checked.error().message, body));

    auto candidates = parsed->find("candidates");
    if (candidates != parsed->end() && candidates->is_array() && !candidates->empty()) {
        auto& content = (*candidates)[0]["content"];
        auto parts = content.find("parts");
        // A candidate without parts is a successful empty reply, not an error.
        if (parts == content.end() || parts->empty())
            return std::string();
        return (*parts)[0]["text"].get<std::string>();
    }
    // Reached only when candidates is absent, null or empty.
    auto feedback = parsed->find("promptFeedback");
    if (feedback != parsed->end() && !feedback->is_null())
        return fail(fmt::format("Generation blocked or empty. Feedback: {}", compact(*feedback)));
    return fail(fmt::format("Empty response from Gemini. Body: {}", body));
}

Result<std::unique_ptr<TextStream>> GoogleGeminiProvider::stream_generate(GenerationInput input,
                                                                          GenerationSettings settings) const {
    return decoded_stream<GeminiStreamDecoder>(send(input, settings, true));
}

// Takes the bytes of one complete element and adds at most one text. Unreadable JSON, or a value
// that is not an object, is passed over and the stream goes on.
void GeminiStreamDecoder::element(std::string_view bytes, ChunkTexts& texts, std::vector<StreamItem>& out) {
    if (!accept_utf8(bytes, texts, out))
        return;
    auto parsed = json::parse(bytes);
    if (!parsed || !parsed->is_object())
        return;
    auto candidates = parsed->find("candidates");
    if (candidates == parsed->end() || !candidates->is_array()) {
        // An element that is an error object means the service gave up half-way.
        stop_on_error_object(*parsed, error_prefix, texts, out);
        return;
    }
    // Every candidate must read (content with parts); then the first part of the first one gives the text.
    for (auto& candidate : *candidates) {
        // One malformed candidate discards the whole element: if the second lacks content, the
        // first one's text is not used either. Missing parts also discard it, unlike in the
        // whole-reply check.
        auto content = candidate.is_object() ? candidate.find("content") : candidate.end();
        if (content == candidate.end() || !content->is_object())
            return;
        auto parts = content->find("parts");
        if (parts == content->end() || !parts->is_array())
            return;
    }
    if (candidates->empty())
        return;
    auto& parts = (*candidates)[0]["content"]["parts"];
    // The loop above only proved that parts is an array, so it may still be empty or start with
    // something other than an object.
    if (parts.empty() || !parts[0].is_object())
        return;
    auto text = parts[0].find("text");
    if (text != parts[0].end() && text->is_string())
        texts.add(text->get<std::string>());
}

// Scans byte by byte and keeps depth, string and escape state in members, so an element may be
// split between chunks at any byte. For {"text":"}"} the first brace sets the depth to 1, the
// quoted brace is ignored, and the last one brings it back to 0, which hands the element on.
void GeminiStreamDecoder::feed(std::string_view chunk, std::vector<StreamItem>& out) {
    ChunkTexts texts;
    for (char c : chunk) {
        // Tested for every byte because an element completed earlier in this same chunk may have
        // ended the stream.
        if (stopped())
            return;
        if (m_depth == 0) {
            // Between elements: the array's brackets, commas and white space carry nothing.
            if (c != '{')
                continue;
            m_element.clear();
            m_in_string = m_escape = false;
        }
        m_element += c;
        if (m_in_string) {
            // An escape covers exactly one byte: in \" the quote does not close the string, while
            // in \\" the second backslash uses up the escape and the quote closes it.
            if (m_escape)
                m_escape = false;
            else if (c == '\\')
                m_escape = true;
            else if (c == '"')
                m_in_string = false;
            continue;
        }
        if (c == '"')
            m_in_string = true;
        else if (c == '{' || c == '[')
            ++m_depth;
        else if (c == '}' || c == ']') {
            // Braces and brackets share one counter and are not matched by kind; a mismatched pair
            // is left for the JSON parser to reject.
            if (--m_depth == 0) {
                element(m_element, texts, out);
                m_element.clear();
            }
        }
    }
    // Texts of all elements completed in this chunk go out as one item; a chunk that completes
    // none gives no item.
    if (!stopped())
        texts.flush_to(out);
}

// Complete elements were already read in feed(), so nothing is parsed here. A body that stops
// between elements, even without the array's closing bracket, counts as finished.
void GeminiStreamDecoder::finish(std::vector<StreamItem>& out) {
    // An element cut off by the end of the body means the reply is incomplete, not merely finished.
    if (m_depth > 0 && !stopped())
        out.push_back(fail(ErrorCode::Network, "Stream error: the reply ended inside an element"));
}

} // namespace velmora::providers
