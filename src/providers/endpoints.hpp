// The addresses of the outside services the providers and the local-model commands talk to. The product
// uses the build's values; tests point them at loopback fakes. Nothing read at run time changes them, so
// no setting can send a key elsewhere.
#pragma once

#include <string>

namespace velmora::providers {

struct ProviderEndpoints {
    std::string openai;             // public API base, path "/v1"
    std::string openrouter;         // path "/api/v1"
    std::string anthropic;          // path "/v1"
    std::string gemini;             // path "/v1beta"
    std::string cloud;              // the cloud API: scheme and host, no trailing slash
    std::string local_ollama;       // the local model server for set-up: always this machine, port 11434
    std::string recommended_models; // the list of recommended local models

    static ProviderEndpoints defaults();
};

} // namespace velmora::providers
