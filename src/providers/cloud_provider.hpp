// The cloud AI service: POST {base}{endpoint path} with the session's bearer token. A first reply of 401
// refreshes the session once and repeats the request once; nothing else is retried.
#pragma once

#include "cloud/auth_manager.hpp"
#include "providers/decoded_stream.hpp"
#include "providers/llm_provider.hpp"

namespace velmora::providers {

class CloudProvider final : public LLMProvider {
public:
    CloudProvider(std::string model, std::string base_address, std::string endpoint_path,
                  std::shared_ptr<cloud::AuthManager> session)
        : m_model(std::move(model)), m_base(std::move(base_address)), m_path(std::move(endpoint_path)),
          m_session(std::move(session)) {}

    Result<std::string> generate(GenerationInput input, GenerationSettings settings) const override;
    Result<std::unique_ptr<TextStream>> stream_generate(GenerationInput input,
                                                        GenerationSettings settings) const override;

    // Trades the current token for a new one at "/auth/refresh" and stores it.
    Result<void> refresh_session() const;

    const std::string& endpoint_path() const { return m_path; }
    std::string request_body(const GenerationInput& input, const GenerationSettings& settings, bool stream) const;

private:
    Result<std::unique_ptr<http::BodyStream>> send(const GenerationInput& input, const GenerationSettings& settings,
                                                   bool stream) const;

    std::string m_model;
    std::string m_base;
    std::string m_path;
    std::shared_ptr<cloud::AuthManager> m_session;
};

// Reads the cloud's line stream: server-sent "data: " lines, bare JSON lines or plain text lines. Every
// chunk gives one piece (empty when it completed no line that carries text).
class CloudStreamDecoder final : public LineStreamDecoder {
public:
    CloudStreamDecoder() : LineStreamDecoder(EmptyChunks::Yield) {}

private:
    void line(std::string_view text, ChunkTexts& texts, std::vector<StreamItem>& out) override;
};

} // namespace velmora::providers
