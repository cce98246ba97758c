// The streaming path of the providers: how long a piece takes from the socket to the caller, and how
// fast each reply reader gets through a 1 MB streamed reply.
#include "cloud/auth_manager.hpp"
#include "providers/anthropic_provider.hpp"
#include "providers/cloud_provider.hpp"
#include "providers/gemini_provider.hpp"
#include "providers/ollama_provider.hpp"
#include "providers/openai_provider.hpp"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace velmora;
using namespace velmora::providers;

namespace {

// One streamed piece of text in each service's wire format.
std::string ollama_piece(const std::string& text) {
    // The text goes into the JSON unescaped, here and in the other formats, so it must hold no
    // quotes, backslashes or control characters. The newline ends the record.
    return fmt::format("{{\"model\":\"m\",\"response\":\"{}\",\"done\":false}}\n", text);
}
std::string openai_piece(const std::string& text) {
    // The blank line ends a server-sent event; without it the event would stay open.
    return fmt::format("data: {{\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"{}\"}}}}]}}\n\n", text);
}
std::string anthropic_piece(const std::string& text) {
    return fmt::format("event: content_block_delta\ndata: {{\"type\":\"content_block_delta\",\"index\":0,"
                       "\"delta\":{{\"type\":\"text_delta\",\"text\":\"{}\"}}}}\n\n",
                       text);
}
std::string gemini_piece(const std::string& text) {
    // The reply is one JSON array, and each piece opens with the comma that parts it from the
    // element before. The prefix must therefore supply the bracket and a first element.
    return fmt::format(
        ",\r\n{{\"candidates\":[{{\"content\":{{\"parts\":[{{\"text\":\"{}\"}}],\"role\":\"model\"}}}}]}}", text);
}
std::string cloud_piece(const std::string& text) {
    return fmt::format("data: {{\"text\":\"{}\"}}\n", text);
}

struct Protocol {
    std::string (*piece)(const std::string&);
    std::string prefix; // bytes before the first piece
    // Makes a fresh decoder, so that nothing left from one reply reaches the next.
    std::unique_ptr<StreamDecoder> (*decoder)();
};

// Gives each decoder class a plain function with the same signature, which the table can hold as a
// pointer.
template<class D>
std::unique_ptr<StreamDecoder> make() {
    return std::make_unique<D>();
}

// The benchmark argument is an index into this table. Its order must match the switch in
// BM_PieceLatency and the names given to ArgName.
const Protocol protocols[] = {
    {ollama_piece, "", make<OllamaStreamDecoder>},
    {openai_piece, "", make<OpenAIStreamDecoder>},
    {anthropic_piece, "", make<AnthropicStreamDecoder>},
    {gemini_piece, "[{\"candidates\":[]}", make<GeminiStreamDecoder>},
    {cloud_piece, "", make<CloudStreamDecoder>},
};

// Throughput: a 1 MB reply of short pieces, fed to the reader in 16 KiB network chunks.
void BM_ReaderThroughput(benchmark::State& state) {
    auto& protocol = protocols[state.range(0)];
    std::string body = protocol.prefix;
    int piece = 0;
    while (body.size() < 1'000'000)
        body += protocol.piece(fmt::format("word{} ", piece++ % 1000));
    std::size_t text_bytes = 0;
    for (auto _ : state) {
        auto decoder = protocol.decoder();
        std::vector<StreamItem> items;
        // The slices take no heed of record borders, so a decoder has to carry a cut record over
        // to the next feed. A body of 1,000,000 bytes makes 61 full slices and a last one of 576.
        for (std::size_t at = 0; at < body.size(); at += 16384)
            decoder->feed(std::string_view(body).substr(at, 16384), items);
        decoder->finish(items);
        // Reset in each iteration, so the counter reports the text of one reply and not the sum of
        // all. Items that are errors count as 0.
        text_bytes = 0;
        for (auto& item : items)
            text_bytes += item ? item->size() : 0;
        benchmark::DoNotOptimize(items);
    }
    // The rate counts bytes on the wire, wrapping included, so a wordier format handles more bytes
    // for the same text; `text_bytes` shows how much was text.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["text_bytes"] = static_cast<double>(text_bytes);
}
BENCHMARK(BM_ReaderThroughput)->DenseRange(0, 4)->ArgName("ollama|openai|anthropic|gemini|cloud");

// A loopback server that writes one chunk of a chunked reply each time it is asked to, and notes when.
class PacedServer {
public:
    PacedServer() {
        m_listen = ::socket(AF_INET, SOCK_STREAM, 0);
        // The port stays zero, so the system picks a free one; getsockname() then reads it back
        // for base().
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listen, 4);
        ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~PacedServer() {
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listen);
    }
    std::string base() const { return fmt::format("http://127.0.0.1:{}", m_port); }

    // Serves one request; each call of send() then writes one chunk.
    void serve(std::string prefix) {
        // The thread keeps its own copy of the prefix.
        m_thread = std::thread([this, prefix] {
            m_client = ::accept(m_listen, nullptr, nullptr);
            // Without this option the system may hold back a small chunk to join it with the next,
            // and that wait would show up as latency.
            int one = 1;
            ::setsockopt(m_client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            std::string head;
            char buffer[4096];
            // A single read may bring the end of the headers together with the start of the body.
            while (head.find("\r\n\r\n") == std::string::npos) {
                auto n = ::recv(m_client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                head.append(buffer, static_cast<std::size_t>(n));
            }
            // The body of the request is small and follows the head; read what is announced.
            auto cl = head.find("Content-Length: ");
            // 16 is the length of "Content-Length: ", and stoul stops at the line end. Without the
            // header the body is taken as empty.
            std::size_t body_length = cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 16));
            // Counts the body bytes already read. With 150 bytes in `head` and the blank line
            // found at 116, 150 - 116 - 4 leaves 30.
            std::size_t have = head.size() - head.find("\r\n\r\n") - 4;
            while (have < body_length) {
                auto n = ::recv(m_client, buffer, sizeof buffer, 0);
                if (n <= 0)
                    return;
                have += static_cast<std::size_t>(n);
            }
            write_all("HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n");
            // An empty prefix must not be written, as a chunk of size zero ends a chunked reply.
            // Sizes are in hexadecimal: the 18-byte Gemini prefix is announced as 12.
            if (!prefix.empty())
                write_all(fmt::format("{:x}\r\n{}\r\n", prefix.size(), prefix));
            // Setting the flag under the mutex also hands `m_client` over to the thread waiting in
            // serve().
            std::unique_lock lock(m_mutex);
            m_ready = true;
            m_cv.notify_all();
        });
        std::unique_lock lock(m_mutex);
        // Returns only once the headers are out, so the client has to connect from another thread.
        m_cv.wait(lock, [&] { return m_ready; });
    }

    std::chrono::steady_clock::time_point send(const std::string& data) {
        // The time is taken before the write, so the latency includes the sending itself.
        auto now = std::chrono::steady_clock::now();
        write_all(fmt::format("{:x}\r\n{}\r\n", data.size(), data));
        return now;
    }
    void end() {
        // The zero-size chunk tells the client that the reply is complete, before the connection
        // closes.
        write_all("0\r\n\r\n");
        ::close(m_client);
    }

private:
    void write_all(const std::string& data) {
        // A send may take only part of the data, so the loop goes on from what was accepted.
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a signal that
        // would end the process.
        std::size_t sent = 0;
        while (sent < data.size()) {
            auto n = ::send(m_client, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<std::size_t>(n);
        }
    }

    int m_listen = -1;
    int m_client = -1;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_ready = false;
};

// Latency: time from a piece being written to the socket to its text coming out of the provider's stream.
void BM_PieceLatency(benchmark::State& state) {
    PacedServer server;
    auto session = std::make_shared<cloud::AuthManager>();
    session->set_jwt("bench");
    std::unique_ptr<LLMProvider> provider;
    std::string prefix;
    // Each provider gets the base path it expects in front of its own routes. Only the cloud one
    // uses the session.
    switch (state.range(0)) {
    case 0:
        provider = std::make_unique<OllamaProvider>(ServiceTarget{server.base(), "m"});
        break;
    case 1:
        provider = std::make_unique<OpenAIProvider>(ServiceTarget{server.base() + "/v1", "m", "k"});
        break;
    case 2:
        provider = std::make_unique<AnthropicProvider>(ServiceTarget{server.base() + "/v1", "m", "k"});
        break;
    case 3:
        provider = std::make_unique<GoogleGeminiProvider>(ServiceTarget{server.base() + "/v1beta", "m", "k"});
        // Must agree with the Gemini prefix in `protocols`, since the pieces sent later begin with
        // a comma.
        prefix = "[{\"candidates\":[]}";
        break;
    default:
        provider = std::make_unique<CloudProvider>(ServiceTarget{server.base(), "m"}, CloudEndpoint::Chat, session);
        break;
    }
    auto& protocol = protocols[state.range(0)];
    std::thread opener;
    Result<std::unique_ptr<TextStream>> stream = fail("not opened");
    // Opening the stream may wait for the reply's headers while serve() waits for the request, so
    // the two need separate threads. `stream` is read only after the join.
    opener = std::thread([&] { stream = provider->stream_generate({"Hi", {}}, {}); });
    server.serve(prefix);
    opener.join();
    if (!stream) {
        state.SkipWithError(stream.error().message.c_str());
        return;
    }
    for (auto _ : state) {
        auto written = server.send(protocol.piece("piece"));
        // Readers that give an item for every chunk may give empty ones; wait for the text.
        for (;;) {
            auto item = (*stream)->next();
            // Either an error or the end of the stream stops the run, as more pieces were still to
            // come.
            if (!item || !*item) {
                state.SkipWithError("stream ended");
                return;
            }
            if (!(*item)->empty())
                break;
        }
        auto received = std::chrono::steady_clock::now();
        // Only the span from write to receipt is reported, both read from the same steady clock;
        // building the next piece's text stays outside it.
        state.SetIterationTime(std::chrono::duration<double>(received - written).count());
    }
    server.end();
}
BENCHMARK(BM_PieceLatency)
    ->DenseRange(0, 4)
    ->ArgName("ollama|openai|anthropic|gemini|cloud")
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace
