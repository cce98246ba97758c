// The Anthropic messages interface: POST {base}/messages with the key in "x-api-key"; the streamed reply
// is server-sent events whose "content_block_delta" events carry the text.
#pragma once

#include "providers/decoded_stream.hpp"
#include "providers/llm_provider.hpp"

#include <optional>

namespace velmora::providers {

class AnthropicProvider final : public LLMProvider {
public:
    // base_url: the service's API base (path "/v1"), a build setting.
    AnthropicProvider(std::string api_key, std::string model, std::string base_url)
        : m_api_key(std::move(api_key)), m_model(std::move(model)), m_base_url(std::move(base_url)) {}

    Result<std::string> generate(GenerationInput input, GenerationSettings settings) const override;
    Result<std::unique_ptr<TextStream>> stream_generate(GenerationInput input,
                                                        GenerationSettings settings) const override;

    std::string request_body(const GenerationInput& input, const GenerationSettings& settings, bool stream) const;

private:
    Result<std::unique_ptr<http::BodyStream>> send(const GenerationInput& input, const GenerationSettings& settings,
                                                   bool stream) const;

    std::string m_api_key;
    std::string m_model;
    std::string m_base_url;
};

class AnthropicStreamDecoder final : public LineStreamDecoder {
public:
    AnthropicStreamDecoder() : LineStreamDecoder(EmptyChunks::Skip) {}

private:
    void line(std::string_view text, ChunkTexts& texts, std::vector<StreamItem>& out) override;
    void body_ended(ChunkTexts& texts, std::vector<StreamItem>& out) override { end_block(texts, out); }
    void end_block(ChunkTexts& texts, std::vector<StreamItem>& out);

    std::optional<std::string> m_event;
    std::optional<std::string> m_data;
};

// Media type and base64 data of an image entry: a data URL gives its own, anything else is JPEG data.
struct InlineImage {
    std::string media_type;
    std::string data;
};
InlineImage split_inline_image(std::string_view image);

} // namespace velmora::providers
