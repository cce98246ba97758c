#include "providers/create_provider.hpp"

#include "providers/anthropic_provider.hpp"
#include "providers/cloud_provider.hpp"
#include "providers/gemini_provider.hpp"
#include "providers/ollama_provider.hpp"
#include "providers/openai_provider.hpp"

namespace velmora::providers {

const char* cloud_endpoint_path(CloudEndpoint endpoint) {
    switch (endpoint) {
    case CloudEndpoint::Chat:
        return "/ai/chat";
    case CloudEndpoint::Rewrite:
        return "/ai/rewrite";
    case CloudEndpoint::Research:
        return "/ai/research";
    case CloudEndpoint::Knowledge:
        return "/ai/knowledge";
    case CloudEndpoint::Image:
        return "/ai/image";
    }
    return "/ai/chat";
}

Result<std::shared_ptr<LLMProvider>> create_provider(ProviderConfig config, std::shared_ptr<cloud::AuthManager> auth,
                                                     CloudEndpoint endpoint, const ProviderEndpoints& endpoints) {
    std::shared_ptr<LLMProvider> provider;
    switch (config.kind) {
    case ProviderKind::Ollama:
        provider = std::make_shared<OllamaProvider>(std::move(config.base_url), std::move(config.model));
        break;
    case ProviderKind::OpenAI:
        provider =
            std::make_shared<OpenAIProvider>(std::move(config.api_key), endpoints.openai, std::move(config.model));
        break;
    case ProviderKind::OpenRouter:
        provider =
            std::make_shared<OpenAIProvider>(std::move(config.api_key), endpoints.openrouter, std::move(config.model));
        break;
    case ProviderKind::OpenAICompatible:
        provider = std::make_shared<OpenAIProvider>(std::move(config.api_key), std::move(config.base_url),
                                                    std::move(config.model));
        break;
    case ProviderKind::Anthropic:
        provider = std::make_shared<AnthropicProvider>(std::move(config.api_key), std::move(config.model),
                                                       endpoints.anthropic);
        break;
    case ProviderKind::GoogleGemini:
        provider = std::make_shared<GoogleGeminiProvider>(std::move(config.api_key), std::move(config.model),
                                                          endpoints.gemini);
        break;
    case ProviderKind::Cloud:
        if (!auth)
            return fail("AuthManager required for Cloud provider");
        provider = std::make_shared<CloudProvider>(std::move(config.model), endpoints.cloud,
                                                   cloud_endpoint_path(endpoint), std::move(auth));
        break;
    }
    return provider;
}

} // namespace velmora::providers
