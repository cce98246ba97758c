// The sentence-embedding service: texts in, unit-length vectors of 384 floats out. One instance serves the
// whole process; requests are served one at a time in the order they arrive (a re-index asks once per
// chapter, so a search waits for at most the request in progress and those queued before it).
//
// This class is the seam for tests: the production implementation runs the bundled ONNX model
// (new_from_bundled); tests of the layers above use a deterministic fake.
#pragma once

#include "common/result.hpp"
#include "rag/fifo_lock.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::rag {

inline constexpr std::size_t embedding_width = 384;
using Embedding = std::vector<float>;

class EmbeddingService {
public:
    virtual ~EmbeddingService() = default;

    // Reads model.onnx, tokenizer.json, config.json, special_tokens_map.json and tokenizer_config.json from
    // the folder, in that order, stopping at the first that cannot be read ("Failed to read {file}: {why}"),
    // then builds the tokenizer and the ONNX Runtime session. Other failures carry the runtime's or the
    // tokenizer's own message. Given a cache directory, the session comes from the optimised form of the
    // model kept there (model_cache.hpp), made on the first start after the model file changes; its
    // vectors are the model's own to the bit.
    static Result<std::unique_ptr<EmbeddingService>>
    new_from_bundled(const std::filesystem::path& folder,
                     const std::optional<std::filesystem::path>& optimized_cache = std::nullopt);

    // Errors are the pipeline's own messages, without a prefix: each caller words its own.
    Result<Embedding> embed(std::string_view text);
    Result<std::vector<Embedding>> embed_batch(std::vector<std::string> texts);

    // Requests holding or waiting for the model.
    std::uint64_t pending_requests() const { return m_lock.queued(); }

protected:
    // Called with the lock held: one vector per text, in the order of the texts.
    virtual Result<std::vector<Embedding>> compute(const std::vector<std::string>& texts) = 0;

private:
    FifoLock m_lock;
};

} // namespace velmora::rag
