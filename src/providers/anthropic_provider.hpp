// The Anthropic messages interface: POST {base}/messages with the key in "x-api-key"; the streamed reply
// is server-sent events whose "content_block_delta" events carry the text.
#pragma once

#include "providers/decoded_stream.hpp"
#include "providers/llm_provider.hpp"
#include "providers/sse_reader.hpp"

namespace velmora::providers {

class AnthropicProvider final : public LLMProvider {
public:
    // base_url: the service's API base (path "/v1"), a build setting.
    explicit AnthropicProvider(ServiceTarget target) : m_target(std::move(target)) {}

    Result<std::string> generate(GenerationInput input, GenerationSettings settings) const override;
    Result<std::unique_ptr<TextStream>> stream_generate(GenerationInput input,
                                                        GenerationSettings settings) const override;

    std::string request_body(const GenerationInput& input, const GenerationSettings& settings, bool stream) const;

private:
    Result<std::unique_ptr<http::BodyStream>> send(const GenerationInput& input, const GenerationSettings& settings,
                                                   bool stream) const;

    ServiceTarget m_target;
};

// Reads server-sent events: the text comes in "content_block_delta" events, an "error" event ends the
// stream; other events carry nothing for the caller.
class AnthropicStreamDecoder final : public LineStreamDecoder {
public:
    AnthropicStreamDecoder() : LineStreamDecoder(EmptyChunks::Skip) {}

private:
    void line(std::string_view text, ChunkTexts& texts, std::vector<StreamItem>& out) override;
    void body_ended(ChunkTexts& texts, std::vector<StreamItem>& out) override;
    void event(std::string_view name, std::string_view data, ChunkTexts& texts, std::vector<StreamItem>& out);

    SseReader m_events{SseReader::Framing::Events};
};

} // namespace velmora::providers
