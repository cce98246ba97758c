// A deterministic embedding service without a model, for tests of everything above the embedding
// service. Each lower-cased word (run of letters and digits) maps to a fixed pseudo-random vector; a text's
// embedding is the normalised sum of its words' vectors, so texts that share words come out near each other
// and the same text always gives the same vector. A text without words gets a fixed unit vector.
// A failure can be switched on to play a broken model.
#pragma once

#include "rag/embedding_service.hpp"

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::testing {

class FakeEmbedder final : public rag::EmbeddingService {
public:
    // The vector that embed() gives for `text`, computed without taking the service's lock.
    static rag::Embedding vector_for(std::string_view text);

    // Every later request fails with this message (nullopt: requests succeed again).
    void set_failure(std::optional<std::string> message);
    // Runs at the start of every later request, on the requesting thread (empty: none), so a test can
    // hold a request in flight while other work races it.
    void set_hook(std::function<void()> hook);
    // Requests served so far (embed and embed_batch calls with at least one text).
    int requests() const { return m_requests; }
    // Texts embedded so far.
    int texts() const { return m_texts; }

protected:
    Result<std::vector<rag::Embedding>> compute(const std::vector<std::string>& texts) override;

private:
    mutable std::mutex m_mutex;
    std::optional<std::string> m_failure;
    std::function<void()> m_hook;
    std::atomic<int> m_requests{0};
    std::atomic<int> m_texts{0};
};

} // namespace velmora::testing
