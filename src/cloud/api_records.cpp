/*
 * Turns JSON reply bodies into plain strings, accepting each record as an object or as an array in
 * field order. The public readers parse the body, step down through field and text_field, and
 * return at the first mismatch, so a caller gets a complete result or an error.
 */
#include "cloud/api_records.hpp"

#include "common/json.hpp"

#include <fmt/format.h>

namespace velmora::cloud {

namespace {

std::unexpected<Error> decoding(std::string_view reason) {
    return fail(ErrorCode::Json, fmt::format("error decoding response body: {}", reason));
}

// The record's field: by key in the object form, by position in the array form.
Result<const json::ordered*> field(const json::ordered& record, const char* key, std::size_t index) {
    // Extra keys or elements are ignored. A null value counts as present here and is turned down
    // later by the type check of the caller.
    if (record.is_object()) {
        auto it = record.find(key);
        if (it == record.end())
            return decoding(fmt::format("missing field `{}`", key));
        // Points into the record, so the parsed document must outlive its use.
        return &*it;
    }
    if (record.is_array()) {
        if (index >= record.size())
            return decoding(fmt::format("missing field `{}`", key));
        return &record[index];
    }
    return decoding(fmt::format("invalid type: expected a record with `{}`", key));
}

Result<std::string> text_field(const json::ordered& record, const char* key, std::size_t index) {
    auto value = TRY(field(record, key, index));
    if (!value->is_string())
        return decoding(fmt::format("invalid type for `{}`, expected a string", key));
    return value->get<std::string>();
}

// A list field whose every element gives one text through `element`.
template<class Element>
Result<std::vector<std::string>> read_list(std::string_view body, const char* key, Element element) {
    // parsed stays alive for the whole function because list points into it.
    auto parsed = json::parse(body);
    if (!parsed)
        return decoding(parsed.error().message);
    auto list = TRY(field(*parsed, key, 0));
    if (!list->is_array())
        return decoding(fmt::format("invalid type for `{}`, expected a sequence", key));
    std::vector<std::string> out;
    // One bad entry fails the whole list, while an empty list succeeds with no texts. For images,
    // both {"images":[{"url":"a"}]} and [[["a"]]] give "a".
    for (auto& entry : *list)
        out.push_back(TRY(element(entry)));
    return out;
}

} // namespace

Result<PresignedUrlResponse> read_presigned_url_response(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed)
        return decoding(parsed.error().message);
    PresignedUrlResponse reply;
    // The positions 0 and 1 are the array form's field order and must stay in step with it.
    reply.upload_url = TRY(text_field(*parsed, "upload_url", 0));
    reply.file_key = TRY(text_field(*parsed, "file_key", 1));
    return reply;
}

Result<std::vector<std::string>> read_fal_response(std::string_view body) {
    return read_list(body, "images", [](const json::ordered& image) { return text_field(image, "url", 0); });
}

Result<std::vector<std::string>> read_chat_response(std::string_view body) {
    // Two records deep: {"message":{"content":"Hi"}} and [["Hi"]] both give "Hi".
    return read_list(body, "choices", [](const json::ordered& choice) -> Result<std::string> {
        auto message = TRY(field(choice, "message", 0));
        return text_field(*message, "content", 0);
    });
}

Result<std::vector<std::string>> read_tavily_response(std::string_view body) {
    return read_list(body, "results", [](const json::ordered& result) { return text_field(result, "url", 0); });
}

} // namespace velmora::cloud
