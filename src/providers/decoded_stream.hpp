// The streamed reply of every provider: the HTTP body pulled chunk by chunk, turned into text items by
// the provider's own decoder. The body is one continuous byte stream however the network divides it, so
// decoders keep what a chunk leaves unfinished until a later chunk completes it.
//
// Stream states: reading -> (body ended: the decoder reads what it held back) -> ended
//                reading -> (transport failure: "Stream error: ...") -> ended
//                reading -> (the decoder met an error object from the service) -> ended
#pragma once

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "providers/llm_provider.hpp"

#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmora::providers {

// Items for one chunk: the chunk's texts joined, pushed before an error item so the order holds.
class ChunkTexts {
public:
    void add(std::string_view text) {
        m_text.append(text);
        m_any = true;
    }
    bool any() const { return m_any; }
    // Pushes the joined text when there is any and starts afresh.
    void flush_to(std::vector<StreamItem>& out) {
        if (m_any)
            out.push_back(std::move(m_text));
        m_text.clear();
        m_any = false;
    }

private:
    std::string m_text;
    bool m_any = false;
};

class StreamDecoder {
public:
    virtual ~StreamDecoder() = default;
    // One chunk of the body as it arrived.
    virtual void feed(std::string_view chunk, std::vector<StreamItem>& out) = 0;
    // The body has ended: whatever the decoder held back is read now.
    virtual void finish(std::vector<StreamItem>& out) = 0;
    // True once the decoder has given an item that ends the stream (an error reported by the service).
    bool stopped() const { return m_stopped; }

protected:
    void stop_with(std::vector<StreamItem>& out, Error error) {
        out.push_back(std::unexpected(std::move(error)));
        m_stopped = true;
    }
    // A service that gives up half-way (overload, rate limit, a crashed model) says so inside the stream:
    // the reply is incomplete, so the stream ends with "{prefix}{message}" after the text read before it.
    void stop_with_service_error(std::string_view prefix, std::string_view message, ChunkTexts& texts,
                                 std::vector<StreamItem>& out);
    // The same for a value read from the stream that is an error object (an object with an "error"
    // member, whose message error_object_text gives). True when it was one and the stream has ended.
    bool stop_on_error_object(const json::ordered& value, std::string_view prefix, ChunkTexts& texts,
                              std::vector<StreamItem>& out);

private:
    bool m_stopped = false;
};

class DecodedStream final : public TextStream {
public:
    DecodedStream(std::unique_ptr<http::BodyStream> body, std::unique_ptr<StreamDecoder> decoder)
        : m_body(std::move(body)), m_decoder(std::move(decoder)) {}

    std::optional<StreamItem> next() override;

private:
    std::unique_ptr<http::BodyStream> m_body;
    std::unique_ptr<StreamDecoder> m_decoder;
    std::deque<StreamItem> m_ready;
    bool m_ended = false;
};

// Splits a byte stream into lines at "\n", dropping the "\n" and one "\r" just before it.
class LineSplitter {
public:
    template<class OnLine>
    void feed(std::string_view chunk, OnLine&& on_line) {
        m_pending.append(chunk);
        std::size_t start = 0;
        for (auto newline = m_pending.find('\n', start); newline != std::string::npos;
             newline = m_pending.find('\n', start)) {
            std::size_t end = newline;
            if (end > start && m_pending[end - 1] == '\r')
                --end;
            on_line(std::string_view(m_pending).substr(start, end - start));
            start = newline + 1;
        }
        m_pending.erase(0, start);
    }
    // The bytes after the last line feed (a last line without its line end); empties the buffer.
    std::string take_rest() { return std::exchange(m_pending, std::string()); }

private:
    std::string m_pending;
};

// A decoder that reads the body line by line (split at "\n", one "\r" before it dropped). Each complete
// line is checked for UTF-8 first: a bad one gives an error item after the texts gathered before it.
class LineStreamDecoder : public StreamDecoder {
public:
    void feed(std::string_view chunk, std::vector<StreamItem>& out) final;
    // A last line without its line end is read too, so a reply is never cut short silently.
    void finish(std::vector<StreamItem>& out) final;

protected:
    enum class EmptyChunks { Yield, Skip };
    // Yield: every chunk gives one item, an empty one when it completed no text (these services pace
    // the consumer by chunk); Skip: only chunks that completed text give an item.
    explicit LineStreamDecoder(EmptyChunks empty_chunks) : m_empty_chunks(empty_chunks) {}

    // One complete line, valid UTF-8.
    virtual void line(std::string_view text, ChunkTexts& texts, std::vector<StreamItem>& out) = 0;
    // Called once the body has ended and the last line was read.
    virtual void body_ended(ChunkTexts&, std::vector<StreamItem>&) {}

private:
    void checked_line(std::string_view bytes, ChunkTexts& texts, std::vector<StreamItem>& out);

    LineSplitter m_lines;
    EmptyChunks m_empty_chunks;
};

// Checks a complete line or event for UTF-8; a bad one is dropped with an error item after the texts
// gathered so far. True when the bytes may be read.
bool accept_utf8(std::string_view bytes, ChunkTexts& texts, std::vector<StreamItem>& out);

// The stream of a reply whose status was accepted, read with the decoder D.
template<class D>
Result<std::unique_ptr<TextStream>> decoded_stream(Result<std::unique_ptr<http::BodyStream>> reply) {
    if (!reply)
        return std::unexpected(std::move(reply).error());
    return std::unique_ptr<TextStream>(std::make_unique<DecodedStream>(std::move(*reply), std::make_unique<D>()));
}

} // namespace velmora::providers
