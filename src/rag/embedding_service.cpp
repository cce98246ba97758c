/*
 * Runs each embedding request under a first-come lock and leaves the vectors themselves to the
 * subclass's compute.
 */
#include "rag/embedding_service.hpp"

namespace velmora::rag {

Result<Embedding> EmbeddingService::embed(std::string_view text) {
    auto vectors = TRY(embed_batch({std::string(text)}));
    if (vectors.size() != 1)
        return fail("The embedding model returned no vector");
    return std::move(vectors.front());
}

Result<std::vector<Embedding>> EmbeddingService::embed_batch(std::vector<std::string> texts) {
    // The lock comes before the empty check, so even an empty request waits its turn.
    auto guard = m_lock.acquire();
    if (texts.empty())
        return std::vector<Embedding>{};
    return compute(texts);
}

} // namespace velmora::rag
