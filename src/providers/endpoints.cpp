/*
 * Fills the address record from build settings, except for the local model server, whose loopback
 * address is fixed here.
 */
#include "providers/endpoints.hpp"

#include "build_config.hpp"

namespace velmora::providers {

ProviderEndpoints ProviderEndpoints::defaults() {
    // Values go in by position, so their order must follow the struct's fields.
    return ProviderEndpoints{build::openai_base,           build::openrouter_base, build::anthropic_base,
                             build::gemini_base,           build::cloud_api_base,  "http://127.0.0.1:11434",
                             build::recommended_models_url};
}

} // namespace velmora::providers
