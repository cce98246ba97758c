// An in-process language model for tests above the providers: it records every request (input and
// settings, whole or streamed) and answers from a queue of scripted replies, so a test can give the
// pieces of a stream, an error item after some pieces, or a refusal before the stream opens, without a
// loopback server.
#pragma once

#include "providers/llm_provider.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace velmora::testing {

struct ScriptedReply {
    std::vector<std::string> pieces;
    // Sent as an error item after the pieces; the stream ends there.
    std::optional<Error> error_after;
    // The request fails before any reply is read (a refused connection, a 401): no stream at all.
    std::optional<Error> open_error;

    static ScriptedReply text(std::vector<std::string> pieces);
    static ScriptedReply broken_after(std::vector<std::string> pieces, std::string message);
    static ScriptedReply refused(std::string message);
};

enum class CallMode { Whole, Streamed };

struct ScriptedCall {
    CallMode mode;
    providers::GenerationInput input;
    providers::GenerationSettings settings;
};

class ScriptedProvider final : public providers::LLMProvider {
public:
    // Without a script every request gets an empty reply.
    ScriptedProvider() = default;
    explicit ScriptedProvider(std::vector<ScriptedReply> replies);

    // The next requests get these replies in order; the last one repeats.
    void script(std::vector<ScriptedReply> replies);
    std::vector<ScriptedCall> calls() const;

    // The whole reply is the joined pieces, or the first error of the reply.
    Result<std::string> generate(providers::GenerationInput input,
                                 providers::GenerationSettings settings) const override;
    Result<std::unique_ptr<providers::TextStream>>
    stream_generate(providers::GenerationInput input, providers::GenerationSettings settings) const override;

private:
    ScriptedReply take(CallMode mode, providers::GenerationInput input, providers::GenerationSettings settings) const;

    mutable std::mutex m_mutex;
    mutable std::vector<ScriptedReply> m_replies;
    mutable std::vector<ScriptedCall> m_calls;
};

} // namespace velmora::testing
