// The guided set-up of a local model: is the local server running, which models are recommended, and
// downloading one into the server with progress. These always talk to the server on this machine,
// whatever address the stored Ollama configuration holds.
#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velmora::providers {

struct OllamaStatus {
    bool is_running = false;
    std::optional<std::string> version;

    std::string to_json() const;
};

struct RecommendedModel {
    std::string name;
    std::string description;
    std::uint32_t min_ram_gb = 0;
    float size_gb = 0;

    bool operator==(const RecommendedModel&) const = default;
};

// server_base: "http://127.0.0.1:11434" in the product.
OllamaStatus check_ollama_status(const std::string& server_base);

// The downloaded list, or the built-in one when it cannot be fetched or read.
std::vector<RecommendedModel> get_recommended_models(const std::string& list_url);
const std::vector<RecommendedModel>& builtin_recommended_models();
std::string recommended_models_json(const std::vector<RecommendedModel>& models);

// Asks the server to download the model and hands every progress record on as JSON text
// ({"status","digest","total","completed"}, absent values null). A failure the server reports inside the
// stream fails the call with its text, so a broken download is never taken for a finished one.
Result<void> pull_ollama_model(const std::string& server_base, std::string_view model,
                               const std::function<void(std::string payload_json)>& on_progress);

// The answer of the install command on this platform.
inline constexpr const char* install_unsupported = "Automatic installation is only supported on Windows and macOS.";

} // namespace velmora::providers
