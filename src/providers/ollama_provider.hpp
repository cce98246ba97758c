// A local Ollama server: POST {base_url}/api/generate, whole reply or newline-delimited JSON. It takes no
// key: the target's api_key is not used.
#pragma once

#include "providers/decoded_stream.hpp"
#include "providers/llm_provider.hpp"

namespace velmora::providers {

class OllamaProvider final : public LLMProvider {
public:
    explicit OllamaProvider(ServiceTarget target) : m_target(std::move(target)) {}

    Result<std::string> generate(GenerationInput input, GenerationSettings settings) const override;
    Result<std::unique_ptr<TextStream>> stream_generate(GenerationInput input,
                                                        GenerationSettings settings) const override;

    // The compact request body.
    std::string request_body(const GenerationInput& input, const GenerationSettings& settings, bool stream) const;

private:
    Result<std::unique_ptr<http::BodyStream>> send(const GenerationInput& input, const GenerationSettings& settings,
                                                   bool stream) const;

    ServiceTarget m_target;
};

// Reads the newline-delimited reply: one JSON object per line, its "response" the text. Every chunk gives
// one item (empty when it completed no line), as the server paces it.
class OllamaStreamDecoder final : public LineStreamDecoder {
public:
    OllamaStreamDecoder() : LineStreamDecoder(EmptyChunks::Yield) {}

private:
    void line(std::string_view text, ChunkTexts& texts, std::vector<StreamItem>& out) override;
};

} // namespace velmora::providers
