// The Google Gemini interface: POST {base}/models/{model}:generateContent?key={key}; the streamed reply
// (":streamGenerateContent") is a JSON array whose elements arrive over time.
#pragma once

#include "providers/decoded_stream.hpp"
#include "providers/llm_provider.hpp"

namespace velmora::providers {

class GoogleGeminiProvider final : public LLMProvider {
public:
    // base_url: the service's API base (path "/v1beta"), a build setting.
    explicit GoogleGeminiProvider(ServiceTarget target) : m_target(std::move(target)) {}

    Result<std::string> generate(GenerationInput input, GenerationSettings settings) const override;
    Result<std::unique_ptr<TextStream>> stream_generate(GenerationInput input,
                                                        GenerationSettings settings) const override;

    // The model and key are percent-encoded, so neither can change the path or add query parameters.
    std::string endpoint(bool stream) const;
    std::string request_body(const GenerationInput& input, const GenerationSettings& settings) const;

private:
    Result<std::unique_ptr<http::BodyStream>> send(const GenerationInput& input, const GenerationSettings& settings,
                                                   bool stream) const;

    ServiceTarget m_target;
};

// Reads the streamed array by its structure, not by lines, so that one element per line and a
// pretty-printed array (elements over several lines) read alike.
class GeminiStreamDecoder final : public StreamDecoder {
public:
    void feed(std::string_view chunk, std::vector<StreamItem>& out) override;
    void finish(std::vector<StreamItem>& out) override;

private:
    void element(std::string_view bytes, ChunkTexts& texts, std::vector<StreamItem>& out);

    std::string m_element; // bytes of the element being read
    int m_depth = 0;       // nesting inside the current element; 0 between elements
    bool m_in_string = false;
    bool m_escape = false;
};

} // namespace velmora::providers
