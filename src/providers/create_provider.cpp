/*
 * Builds the provider that matches the configuration's kind and returns it behind the common
 * interface. The configuration arrives by value, so its strings can be moved into the target that
 * the new provider keeps. The kind also decides where requests go: Ollama and OpenAI-compatible
 * servers use the address stored in the configuration, while the other kinds take theirs from the
 * endpoints record and ignore the stored one.
 */
#include "providers/create_provider.hpp"

#include "providers/anthropic_provider.hpp"
#include "providers/cloud_provider.hpp"
#include "providers/gemini_provider.hpp"
#include "providers/ollama_provider.hpp"
#include "providers/openai_provider.hpp"

namespace velmora::providers {

Result<std::shared_ptr<LLMProvider>> create_provider(ProviderConfig config, std::shared_ptr<cloud::AuthManager> auth,
                                                     CloudEndpoint endpoint, const ProviderEndpoints& endpoints) {
    std::shared_ptr<LLMProvider> provider;
    switch (config.kind) {
    case ProviderKind::Ollama:
        provider = std::make_shared<OllamaProvider>(ServiceTarget{std::move(config.base_url), std::move(config.model)});
        break;
    // This case and the next two share one provider class and differ only in the base address they
    // give it.
    case ProviderKind::OpenAI:
        provider = std::make_shared<OpenAIProvider>(
            ServiceTarget{endpoints.openai, std::move(config.model), std::move(config.api_key)});
        break;
    case ProviderKind::OpenRouter:
        provider = std::make_shared<OpenAIProvider>(
            ServiceTarget{endpoints.openrouter, std::move(config.model), std::move(config.api_key)});
        break;
    case ProviderKind::OpenAICompatible:
        provider = std::make_shared<OpenAIProvider>(
            ServiceTarget{std::move(config.base_url), std::move(config.model), std::move(config.api_key)});
        break;
    case ProviderKind::Anthropic:
        provider = std::make_shared<AnthropicProvider>(
            ServiceTarget{endpoints.anthropic, std::move(config.model), std::move(config.api_key)});
        break;
    case ProviderKind::GoogleGemini:
        provider = std::make_shared<GoogleGeminiProvider>(
            ServiceTarget{endpoints.gemini, std::move(config.model), std::move(config.api_key)});
        break;
    case ProviderKind::Cloud:
        // Must come before the session is moved into the provider. The target built below gets no
        // key, so an api_key in the configuration goes unused here.
        if (!auth)
            return fail("AuthManager required for Cloud provider");
        provider = std::make_shared<CloudProvider>(ServiceTarget{endpoints.cloud, std::move(config.model)}, endpoint,
                                                   std::move(auth));
        break;
    }
    return provider;
}

} // namespace velmora::providers
