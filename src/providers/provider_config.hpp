// The stored provider choice: which language-model service, and its settings, as a JSON object tagged by
// its "type" member. Fields are kept exactly as given: nothing is trimmed or checked for emptiness here.
#pragma once

#include "common/result.hpp"

#include <array>
#include <string>
#include <string_view>

namespace velmora::providers {

// In the order of the stored variants; the order appears in the reader's messages.
enum class ProviderKind { Ollama, OpenAI, Anthropic, GoogleGemini, OpenRouter, OpenAICompatible, Cloud };

struct ProviderConfig {
    ProviderKind kind = ProviderKind::Cloud;
    std::string api_key;  // OpenAI, Anthropic, GoogleGemini, OpenRouter, OpenAICompatible
    std::string base_url; // Ollama, OpenAICompatible
    std::string model;    // every variant

    bool operator==(const ProviderConfig&) const = default;
};

// The "type" value of a variant: "Ollama", "OpenAI", ...
std::string_view variant_name(ProviderKind kind);
// The key under which a configuration is remembered per kind: "ollama", "openai", ..., "cloud".
std::string_view provider_type(ProviderKind kind);

// Reads the JSON form (or the array form: the type name, then the fields in order). The error is the
// reader's message with the line and column of the fault.
Result<ProviderConfig> read_provider_config(std::string_view text);

// The canonical compact form: "type" first, then the variant's fields in order.
std::string write_provider_config(const ProviderConfig& config);

} // namespace velmora::providers
