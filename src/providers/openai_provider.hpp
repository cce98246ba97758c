// OpenAI-style chat completions (OpenAI, OpenRouter, compatible servers): POST {base}/chat/completions
// with one user message; the streamed reply is server-sent events of deltas.
#pragma once

#include "providers/decoded_stream.hpp"
#include "providers/llm_provider.hpp"

namespace velmora::providers {

class OpenAIProvider final : public LLMProvider {
public:
    OpenAIProvider(std::string api_key, std::string base_url, std::string model)
        : m_api_key(std::move(api_key)), m_base_url(std::move(base_url)), m_model(std::move(model)) {}

    Result<std::string> generate(GenerationInput input, GenerationSettings settings) const override;
    Result<std::unique_ptr<TextStream>> stream_generate(GenerationInput input,
                                                        GenerationSettings settings) const override;

    std::string endpoint() const;
    std::string request_body(const GenerationInput& input, const GenerationSettings& settings, bool stream) const;

private:
    Result<std::unique_ptr<http::BodyStream>> send(const GenerationInput& input, const GenerationSettings& settings,
                                                   bool stream) const;

    std::string m_api_key;
    std::string m_base_url;
    std::string m_model;
};

// Reads server-sent events: an event ends at a blank line; its "data: " lines carry one delta each.
class OpenAIStreamDecoder final : public StreamDecoder {
public:
    void feed(std::string_view chunk, std::vector<StreamItem>& out) override;
    void finish(std::vector<StreamItem>& out) override;

private:
    void event(std::string_view bytes, ChunkTexts& texts, std::vector<StreamItem>& out);

    std::string m_pending;
};

} // namespace velmora::providers
