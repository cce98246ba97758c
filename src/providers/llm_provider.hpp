// The generation interface every language-model service sits behind, and the records of one request.
// A provider is immutable once built and may be used from any thread; each call makes its own connection.
#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::providers {

// Where a service is reached, and with which model and key: one record for every provider, so that the
// three strings cannot be swapped without notice. Services without keys (the local server, the cloud with
// its session) leave api_key empty.
struct ServiceTarget {
    std::string base_url;
    std::string model;
    std::string api_key;
};

struct GenerationInput {
    std::string prompt;
    // Base64 image data (possibly a data URL) or http(s) addresses; empty for a text-only request.
    std::vector<std::string> images;
};

struct GenerationSettings {
    std::uint64_t max_tokens = 2000;
    float temperature = 0.7f;
    float top_p = 0.9f;
};

// One item of a streamed reply: a piece of text, or an error. After an error the caller stops reading.
using StreamItem = Result<std::string>;

// A streamed reply, owned by the caller and pulled item by item. Dropping it closes the connection.
class TextStream {
public:
    virtual ~TextStream() = default;
    // The next item, or nullopt once the reply has ended; an ended stream stays ended.
    virtual std::optional<StreamItem> next() = 0;
};

class LLMProvider {
public:
    virtual ~LLMProvider() = default;
    // The whole reply text.
    virtual Result<std::string> generate(GenerationInput input, GenerationSettings settings) const = 0;
    // Fails when the request fails before any reply is read (connection, status); else the stream.
    virtual Result<std::unique_ptr<TextStream>> stream_generate(GenerationInput input,
                                                                GenerationSettings settings) const = 0;
};

// Which path of the cloud AI service a cloud provider sends to (the paths are in cloud/api_paths.hpp).
enum class CloudEndpoint : std::uint8_t {
    Chat = 0,
    Rewrite = 1,
    Research = 2,
    Knowledge = 3,
    Image = 4,
};

} // namespace velmora::providers
