/*
 * Answers model requests from a queue of scripted replies, whole or as a stream. Both request
 * methods go through take(), which records the call and picks its reply under one lock, so refused
 * requests are recorded too. generate() then joins the pieces, while stream_generate() moves the
 * reply into a stream that owns it and no longer needs the provider or its lock.
 */
#include "fakes/scripted_provider.hpp"

namespace velmora::testing {

namespace {

// Yields the scripted pieces, then the error item when there is one, then ends for good.
class ScriptedStream final : public providers::TextStream {
public:
    explicit ScriptedStream(ScriptedReply reply) : m_reply(std::move(reply)) {}

    std::optional<providers::StreamItem> next() override {
        if (m_index < m_reply.pieces.size())
            return providers::StreamItem(m_reply.pieces[m_index++]);
        // With pieces "a" and "b" and an error, four calls give "a", "b", the error, then nullopt.
        // Without m_ended the error would come back on every later call.
        if (m_reply.error_after && !m_ended) {
            m_ended = true;
            return providers::StreamItem(std::unexpected(*m_reply.error_after));
        }
        m_ended = true;
        return std::nullopt;
    }

private:
    ScriptedReply m_reply;
    std::size_t m_index = 0;
    bool m_ended = false;
};

} // namespace

ScriptedReply ScriptedReply::text(std::vector<std::string> pieces) {
    return ScriptedReply{std::move(pieces), std::nullopt, std::nullopt};
}

ScriptedReply ScriptedReply::broken_after(std::vector<std::string> pieces, std::string message) {
    return ScriptedReply{std::move(pieces), Error(ErrorCode::Network, std::move(message)), std::nullopt};
}

ScriptedReply ScriptedReply::refused(std::string message) {
    return ScriptedReply{{}, std::nullopt, Error(ErrorCode::Network, std::move(message))};
}

ScriptedProvider::ScriptedProvider(std::vector<ScriptedReply> replies) : m_replies(std::move(replies)) {}

void ScriptedProvider::script(std::vector<ScriptedReply> replies) {
    std::lock_guard lock(m_mutex);
    // Replaces whatever is left of the earlier queue; the recorded calls stay.
    m_replies = std::move(replies);
}

std::vector<ScriptedCall> ScriptedProvider::calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
}

ScriptedReply ScriptedProvider::take(CallMode mode, providers::GenerationInput input,
                                     providers::GenerationSettings settings) const {
    std::lock_guard lock(m_mutex);
    m_calls.push_back({mode, std::move(input), settings});
    if (m_replies.empty())
        return {};
    // Copied rather than moved, because the last reply stays in the queue to be repeated: with
    // replies A and B, three requests get A, B, B.
    ScriptedReply reply = m_replies.front();
    if (m_replies.size() > 1)
        m_replies.erase(m_replies.begin());
    return reply;
}

Result<std::string> ScriptedProvider::generate(providers::GenerationInput input,
                                               providers::GenerationSettings settings) const {
    auto reply = take(CallMode::Whole, std::move(input), settings);
    if (reply.open_error)
        return std::unexpected(*reply.open_error);
    // Checked before joining: pieces scripted ahead of the error are dropped here, whereas a
    // stream delivers them first.
    if (reply.error_after)
        return std::unexpected(*reply.error_after);
    std::string text;
    for (auto& piece : reply.pieces)
        text += piece;
    return text;
}

Result<std::unique_ptr<providers::TextStream>>
ScriptedProvider::stream_generate(providers::GenerationInput input, providers::GenerationSettings settings) const {
    auto reply = take(CallMode::Streamed, std::move(input), settings);
    if (reply.open_error)
        return std::unexpected(*reply.open_error);
    return std::unique_ptr<providers::TextStream>(std::make_unique<ScriptedStream>(std::move(reply)));
}

} // namespace velmora::testing
