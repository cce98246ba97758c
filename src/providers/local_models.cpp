/*
 * Talks to the local Ollama server and fetches the list of models recommended for it. The status
 * check and the list never report an error: a failed status request reads as "not running", and a
 * failed or malformed list gives way to the built-in one. Pulling a model does report errors; it
 * reads the server's reply line by line, passes progress on through a callback, and fails on the
 * first error line.
 */
#include "providers/local_models.hpp"

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/unicode.hpp"
#include "providers/decoded_stream.hpp"
#include "providers/wire.hpp"

#include <fmt/format.h>

namespace velmora::providers {

namespace {

// Reads one list entry, requiring all four members and ignoring others. The RAM figure must be a
// non-negative integer that fits 32 bits, so 4 passes while -1 and 4.5 do not; the size may be any
// number.
std::optional<RecommendedModel> read_model(const json::ordered& value) {
    if (!value.is_object())
        return std::nullopt;
    auto name = value.find("name");
    auto description = value.find("description");
    auto ram = value.find("min_ram_gb");
    auto size = value.find("size_gb");
    if (name == value.end() || !name->is_string() || description == value.end() || !description->is_string() ||
        ram == value.end() || !ram->is_number_unsigned() || ram->get<std::uint64_t>() > UINT32_MAX ||
        size == value.end() || !size->is_number())
        return std::nullopt;
    return RecommendedModel{name->get<std::string>(), description->get<std::string>(), ram->get<std::uint32_t>(),
                            size->get<float>()};
}

// One progress line: "status" (string) required, the other three optional. nullopt when it is not one.
std::optional<json::ordered> read_progress(const json::ordered& value) {
    if (!value.is_object())
        return std::nullopt;
    auto status = value.find("status");
    if (status == value.end() || !status->is_string())
        return std::nullopt;
    // The result is rebuilt rather than passed through, so it has the same four members in the
    // same order whatever the server sent. A line {"status":"success"} becomes
    // {"status":"success","digest":null,"total":null,"completed":null}, and unknown members are
    // dropped.
    json::ordered out;
    out["status"] = *status;
    auto digest = value.find("digest");
    if (digest != value.end() && !digest->is_null() && !digest->is_string())
        return std::nullopt;
    out["digest"] = digest == value.end() ? json::ordered(nullptr) : *digest;
    // An optional member may be absent or null, but one of the wrong type rejects the whole line.
    for (auto key : {"total", "completed"}) {
        auto it = value.find(key);
        if (it != value.end() && !it->is_null() && !it->is_number_unsigned())
            return std::nullopt;
        out[key] = it == value.end() ? json::ordered(nullptr) : *it;
    }
    return out;
}

} // namespace

std::string OllamaStatus::to_json() const {
    json::ordered out;
    out["is_running"] = is_running;
    // An unknown version is written as null, so the member is present either way.
    out["version"] = version ? json::ordered(*version) : json::ordered(nullptr);
    return compact(out);
}

// A failed request and a non-success status both give the default status. Once the server has
// answered with success it counts as running, even if its body is unreadable; only the version
// then stays unset.
OllamaStatus check_ollama_status(const std::string& server_base) {
    http::Client client;
    auto reply = client.send({http::Method::Get, server_base + "/api/version", {}, std::nullopt});
    if (!reply || !reply->success())
        return {};
    OllamaStatus status{true, std::nullopt};
    auto parsed = json::parse(reply->body);
    if (parsed && parsed->is_object()) {
        auto version = parsed->find("version");
        if (version != parsed->end() && version->is_string())
            status.version = version->get<std::string>();
    }
    return status;
}

const std::vector<RecommendedModel>& builtin_recommended_models() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const std::vector<RecommendedModel> models = {
        {"gemma3:4b", "Latest Google model. High instruction following capability.", 4, 2.6f},
        {"llama3.2:3b", "Extremely efficient and fast. Best for laptops.", 4, 2.0f},
        {"phi3.5", "Microsoft's high-reasoning small model.", 4, 2.3f},
        {"mistral", "Solid all-rounder (7B).", 8, 4.1f},
    };
    return models;
}

// Returns either the fetched list in full or the built-in one, never a mix. A valid but empty
// array is accepted as it is and gives an empty list.
std::vector<RecommendedModel> get_recommended_models(const std::string& list_url) {
    http::Client client;
    auto reply = client.send({http::Method::Get, list_url, {}, std::nullopt, true});
    if (!reply || !reply->success())
        return builtin_recommended_models();
    auto parsed = json::parse(reply->body);
    if (!parsed || !parsed->is_array())
        return builtin_recommended_models();
    std::vector<RecommendedModel> models;
    for (auto& entry : *parsed) {
        auto model = read_model(entry);
        if (!model) // one malformed entry makes the whole list unusable
            return builtin_recommended_models();
        models.push_back(std::move(*model));
    }
    return models;
}

std::string recommended_models_json(const std::vector<RecommendedModel>& models) {
    json::ordered out = json::ordered::array();
    for (auto& model : models) {
        json::ordered entry;
        entry["name"] = model.name;
        entry["description"] = model.description;
        entry["min_ram_gb"] = model.min_ram_gb;
        entry["size_gb"] = f32_number(model.size_gb);
        out.push_back(std::move(entry));
    }
    return compact(out);
}

// Blocks until the reply has ended and calls on_progress from within the read loop, so a slow
// callback delays reading. Success means that the body ended without an error line.
Result<void> pull_ollama_model(const std::string& server_base, std::string_view model,
                               const std::function<void(std::string payload_json)>& on_progress) {
    TRY(check_model(model));
    json::ordered body;
    body["name"] = std::string(model);
    body["stream"] = true;
    http::Client client;
    auto reply =
        client.open({http::Method::Post, server_base + "/api/pull", {http::json_content_type()}, compact(body)});
    if (!reply)
        return fail(ErrorCode::Network, fmt::format("Failed to connect to Ollama: {}", reply.error().message));
    auto& stream = **reply;
    if (!stream.success())
        return fail(ErrorCode::Network, fmt::format("Ollama API error: {}", http::status_text(stream.status())));

    std::optional<std::string> reported_error;
    // Keeps the first error and ignores the lines after it, because the splitter still delivers
    // the rest of the chunk. Invalid UTF-8 is converted before parsing, unlike in the reply
    // decoders, which reject such a line.
    auto line = [&](std::string_view bytes) {
        if (reported_error)
            return;
        auto parsed = json::parse(unicode::to_valid_utf8(bytes));
        if (!parsed)
            return; // an empty or unreadable line is skipped
        if (auto progress = read_progress(*parsed)) {
            on_progress(compact(*progress));
            return;
        }
        if (parsed->is_object() && parsed->contains("error"))
            reported_error = error_object_text((*parsed)["error"]);
    };
    LineSplitter lines;
    for (;;) {
        // A transport failure in mid-reply returns to the caller from here, with its own error
        // unchanged.
        auto chunk = TRY(stream.next_chunk());
        if (!chunk)
            break;
        lines.feed(*chunk, line);
        // Checked after each chunk so that a reported failure ends the pull without waiting for
        // the server to close the body.
        if (reported_error)
            return fail(ErrorCode::Network, *reported_error);
    }
    // A last line without its line end may carry the outcome; it is read too.
    if (auto rest = lines.take_rest(); !rest.empty())
        line(rest);
    // Needed again because the unfinished last line is read only after the loop.
    if (reported_error)
        return fail(ErrorCode::Network, *reported_error);
    return {};
}

} // namespace velmora::providers
