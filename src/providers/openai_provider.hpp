// OpenAI-style chat completions (OpenAI, OpenRouter, compatible servers): POST {base}/chat/completions
// with one user message; the streamed reply is server-sent events of deltas.
#pragma once

#include "providers/decoded_stream.hpp"
#include "providers/llm_provider.hpp"
#include "providers/sse_reader.hpp"

namespace velmora::providers {

class OpenAIProvider final : public LLMProvider {
public:
    explicit OpenAIProvider(ServiceTarget target) : m_target(std::move(target)) {}

    Result<std::string> generate(GenerationInput input, GenerationSettings settings) const override;
    Result<std::unique_ptr<TextStream>> stream_generate(GenerationInput input,
                                                        GenerationSettings settings) const override;

    std::string endpoint() const;
    std::string request_body(const GenerationInput& input, const GenerationSettings& settings, bool stream) const;

private:
    Result<std::unique_ptr<http::BodyStream>> send(const GenerationInput& input, const GenerationSettings& settings,
                                                   bool stream) const;

    ServiceTarget m_target;
};

// Reads server-sent events: an event ends at a blank line; its "data: " lines carry one delta each.
class OpenAIStreamDecoder final : public LineStreamDecoder {
public:
    OpenAIStreamDecoder() : LineStreamDecoder(EmptyChunks::Skip) {}

private:
    void line(std::string_view text, ChunkTexts& texts, std::vector<StreamItem>& out) override;
    void body_ended(ChunkTexts& texts, std::vector<StreamItem>& out) override;
    void data(std::string_view data, ChunkTexts& texts, std::vector<StreamItem>& out);

    SseReader m_events{SseReader::Framing::Events};
};

} // namespace velmora::providers
