/*
 * Drives a streamed reply: each call to next() hands out a queued item or pulls body chunks
 * through the decoder until one is ready. Line-based decoders share the feed and finish logic
 * here, which splits lines, checks their encoding and joins the texts of one chunk into one item.
 * A decoder that meets a service error marks itself stopped, and the driver then ends the stream.
 */
#include "providers/decoded_stream.hpp"

#include "providers/wire.hpp"

#include <fmt/format.h>

namespace velmora::providers {

std::optional<StreamItem> DecodedStream::next() {
    for (;;) {
        if (!m_ready.empty()) {
            auto item = std::move(m_ready.front());
            m_ready.pop_front();
            return item;
        }
        // Tested only once the queue is empty, so items gathered with the last chunk still come
        // out. It also guards m_body, which is null from then on.
        if (m_ended)
            return std::nullopt;

        std::vector<StreamItem> items;
        auto chunk = m_body->next_chunk();
        if (!chunk) {
            items.push_back(fail(ErrorCode::Network, fmt::format("Stream error: {}", chunk.error().message)));
            m_ended = true;
        } else if (!*chunk) {
            m_decoder->finish(items);
            m_ended = true;
        } else {
            m_decoder->feed(**chunk, items);
            if (m_decoder->stopped())
                m_ended = true;
        }
        if (m_ended)
            m_body.reset(); // closes the connection at once rather than when the stream is dropped
        for (auto& item : items)
            m_ready.push_back(std::move(item));
    }
}

bool accept_utf8(std::string_view bytes, ChunkTexts& texts, std::vector<StreamItem>& out) {
    auto valid = check_utf8(bytes);
    if (valid)
        return true;
    texts.flush_to(out);
    out.push_back(std::unexpected(valid.error()));
    return false;
}

// The splitter goes on calling for the remaining lines of a chunk after a stop, so they are
// discarded here. A line that fails the UTF-8 check does not stop the decoder; later lines are
// still read.
void LineStreamDecoder::checked_line(std::string_view bytes, ChunkTexts& texts, std::vector<StreamItem>& out) {
    if (!stopped() && accept_utf8(bytes, texts, out))
        line(bytes, texts, out);
}

void LineStreamDecoder::feed(std::string_view chunk, std::vector<StreamItem>& out) {
    ChunkTexts texts;
    auto before = out.size();
    m_lines.feed(chunk, [&](std::string_view bytes) { checked_line(bytes, texts, out); });
    if (stopped())
        return;
    // With Yield, a chunk "ab" that completes no line gives one empty item; a chunk that already
    // pushed an error gives no extra one.
    if (texts.any())
        texts.flush_to(out);
    else if (m_empty_chunks == EmptyChunks::Yield && out.size() == before)
        out.push_back(std::string());
}

void LineStreamDecoder::finish(std::vector<StreamItem>& out) {
    ChunkTexts texts;
    if (auto rest = m_lines.take_rest(); !rest.empty())
        checked_line(rest, texts, out);
    // Runs even when no bytes were left over, and before the flush, so texts added by body_ended
    // still go out.
    if (!stopped())
        body_ended(texts, out);
    if (!stopped())
        texts.flush_to(out);
}

void StreamDecoder::stop_with_service_error(std::string_view prefix, std::string_view message, ChunkTexts& texts,
                                            std::vector<StreamItem>& out) {
    texts.flush_to(out);
    stop_with(out, Error(ErrorCode::Network, fmt::format("{}{}", prefix, message)));
}

bool StreamDecoder::stop_on_error_object(const json::ordered& value, std::string_view prefix, ChunkTexts& texts,
                                         std::vector<StreamItem>& out) {
    if (!value.is_object())
        return false;
    auto error = value.find("error");
    if (error == value.end())
        return false;
    stop_with_service_error(prefix, error_object_text(*error), texts, out);
    return true;
}

} // namespace velmora::providers
