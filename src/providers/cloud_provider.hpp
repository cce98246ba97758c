// The cloud AI service: POST {base}{endpoint path} with the session's bearer token. A first reply of 401
// refreshes the session once and repeats the request once; nothing else is retried. The target's base_url
// is the cloud API's base address; it takes no key (the session's token stands in for one).
#pragma once

#include "cloud/auth_manager.hpp"
#include "providers/decoded_stream.hpp"
#include "providers/llm_provider.hpp"
#include "providers/sse_reader.hpp"

#include <string_view>

namespace velmora::providers {

// The path of the cloud API that serves the endpoint.
std::string_view cloud_endpoint_path(CloudEndpoint endpoint);

class CloudProvider final : public LLMProvider {
public:
    CloudProvider(ServiceTarget target, CloudEndpoint endpoint, std::shared_ptr<cloud::AuthManager> session)
        : m_target(std::move(target)), m_endpoint(endpoint), m_session(std::move(session)) {}

    Result<std::string> generate(GenerationInput input, GenerationSettings settings) const override;
    Result<std::unique_ptr<TextStream>> stream_generate(GenerationInput input,
                                                        GenerationSettings settings) const override;

    // Trades the current token for a new one at the API's refresh path and stores it.
    Result<void> refresh_session() const;

    std::string_view endpoint_path() const { return cloud_endpoint_path(m_endpoint); }
    std::string request_body(const GenerationInput& input, const GenerationSettings& settings, bool stream) const;

private:
    Result<std::unique_ptr<http::BodyStream>> send(const GenerationInput& input, const GenerationSettings& settings,
                                                   bool stream) const;

    ServiceTarget m_target;
    CloudEndpoint m_endpoint;
    std::shared_ptr<cloud::AuthManager> m_session;
};

// Reads the cloud's line stream: server-sent "data: " lines, bare JSON lines or plain text lines. Every
// chunk gives one piece (empty when it completed no line that carries text).
class CloudStreamDecoder final : public LineStreamDecoder {
public:
    CloudStreamDecoder() : LineStreamDecoder(EmptyChunks::Yield) {}

private:
    void line(std::string_view text, ChunkTexts& texts, std::vector<StreamItem>& out) override;
    void data(std::string_view payload, ChunkTexts& texts, std::vector<StreamItem>& out);

    SseReader m_events{SseReader::Framing::DataLines};
};

} // namespace velmora::providers
