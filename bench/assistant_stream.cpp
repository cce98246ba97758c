// The streamed writing path above the providers: how long a piece takes from the local model server's
// socket to the page's event inside ai_continue_writing_stream (guard already released), side by side
// with the same piece reaching the provider's own TextStream in the same run; and one editor-chat turn
// on a conversation of 5,000 messages beside the same turn on a new conversation.
#include "app/command.hpp"
#include "assistant/commands.hpp"
#include "assistant/echo_guard.hpp"
#include "assistant/stream_forwarder.hpp"
#include "database/books.hpp"
#include "database/conversations.hpp"
#include "database/nodes.hpp"
#include "fakes/fake_model_services.hpp"
#include "fakes/scripted_provider.hpp"
#include "fakes/test_services.hpp"
#include "providers/create_provider.hpp"
#include "providers/settings_access.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

using namespace velmora;
using Clock = std::chrono::steady_clock;

namespace {

// Counts the non-empty tokens and keeps the moment the last one was sent.
struct TimedSink final : app::EventSink {
    std::mutex mutex;
    std::condition_variable changed;
    int tokens = 0;
    Clock::time_point last;

    void emit(std::string_view event, std::string payload) override {
        auto now = Clock::now();
        std::lock_guard lock(mutex);
        if (event == assistant::token_event && payload != "\"\"") {
            ++tokens;
            last = now;
        }
        changed.notify_all();
    }
    Clock::time_point wait_for(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return tokens >= count; });
        return last;
    }
};

// The first piece (past the guard's 30 bytes) goes at once; the second waits for the gate.
testing::Reply held_reply(std::shared_ptr<testing::Gate> gate) {
    auto reply = testing::Reply::stream({testing::ollama_line("The harbour lights came on one by one, "),
                                         testing::ollama_line("slowly."), testing::ollama_line("", true)},
                                        "application/x-ndjson");
    reply.hold_from = 1;
    reply.gate = std::move(gate);
    return reply;
}

struct Stand {
    TimedSink sink;
    testing::FakeOllama ollama;
    testing::TestServices services{{.database = testing::TestDatabase::Memory, .events = &sink}};
    app::CommandRegistry registry;
    std::string book;
    std::string chapter;

    Stand() {
        assistant::register_assistant_commands(registry);
        {
            auto db = services->db.lock();
            book = database::operations::create_book(db->conn(), "Bench", std::nullopt, "fiction").value();
            chapter = database::operations::create_node(db->conn(), book, std::nullopt, "chapter", "One", 0,
                                                        std::nullopt, std::nullopt, "<p>Text</p>")
                          .value();
        }
        auto config = R"({"type":"Ollama","base_url":")" + ollama.base() + R"(","model":"m"})";
        (void)providers::save_provider_settings(services->db, services->secrets, "ollama", config);
    }

    Result<std::string> run(std::string_view name, const json::ordered& args) {
        app::Args parsed{std::string(name), args};
        app::CommandContext ctx{parsed, services.get(), 0};
        return (*registry.find(name))(ctx);
    }
};

double percentile(std::vector<double> samples, double fraction) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(fraction * samples.size()))];
}

double micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void PieceToEvent(benchmark::State& state) {
    Stand stand;
    auto provider =
        providers::create_provider({providers::ProviderKind::Ollama, "", stand.ollama.base(), "m"},
                                   stand.services->auth, providers::CloudEndpoint::Chat, stand.services->endpoints)
            .value();
    json::ordered args = {
        {"bookId", stand.book}, {"nodeId", stand.chapter}, {"textBefore", "Night fell."}, {"textAfter", ""}};
    std::vector<double> command_us, provider_us;
    for (auto _ : state) {
        // Through the command: released piece out, then the held one timed from the gate to its event.
        auto gate = std::make_shared<testing::Gate>();
        stand.ollama.script("POST", "/api/generate", {held_reply(gate)});
        int before = stand.sink.tokens;
        std::thread task([&] { benchmark::DoNotOptimize(stand.run("ai_continue_writing_stream", args)); });
        stand.sink.wait_for(before + 1);
        auto opened = Clock::now();
        gate->open();
        auto sent = stand.sink.wait_for(before + 2);
        task.join();
        command_us.push_back(micros(sent - opened));

        // The provider's own stream, same reply, same moment. Its item is read on a thread of its own and
        // handed over, as the command's event is, so both sides pay the same wake-ups.
        gate = std::make_shared<testing::Gate>();
        stand.ollama.script("POST", "/api/generate", {held_reply(gate)});
        auto stream = provider->stream_generate({"p", {}}, {}).value();
        (void)stream->next();
        std::promise<Clock::time_point> read;
        std::thread reader([&] {
            (void)stream->next();
            read.set_value(Clock::now());
        });
        opened = Clock::now();
        gate->open();
        auto item = read.get_future().get();
        reader.join();
        provider_us.push_back(micros(item - opened));
        while (stream->next()) {
        }
    }
    state.counters["command_median_us"] = percentile(command_us, 0.5);
    state.counters["command_p99_us"] = percentile(command_us, 0.99);
    state.counters["provider_median_us"] = percentile(provider_us, 0.5);
    state.counters["provider_p99_us"] = percentile(provider_us, 0.99);
    state.counters["added_median_us"] = percentile(command_us, 0.5) - percentile(provider_us, 0.5);
}
BENCHMARK(PieceToEvent)->Iterations(400)->Unit(benchmark::kMicrosecond);

// The forwarder's own work per piece, without a network: a released guard, the JSON string and the emit of
// 1,000 pieces of a typical token's size from an in-memory stream.
void ForwardPieces(benchmark::State& state) {
    struct Discard final : app::EventSink {
        void emit(std::string_view, std::string payload) override { benchmark::DoNotOptimize(payload.data()); }
    } sink;
    std::vector<std::string> pieces{"The harbour lights came on one by one, "};
    for (int index = 0; index < 1000; ++index)
        pieces.push_back(" word\"");
    testing::ScriptedProvider provider({testing::ScriptedReply::text(pieces)});
    for (auto _ : state) {
        auto stream = provider.stream_generate({"p", {}}, {}).value();
        assistant::EchoGuard guard("Night fell over the town and its harbour.", "");
        benchmark::DoNotOptimize(assistant::forward_stream(std::move(stream), sink, &guard));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(pieces.size()));
}
BENCHMARK(ForwardPieces)->Unit(benchmark::kMicrosecond);

// One editor turn whose reply is one short piece; range(0) messages already stored.
void EditorTurn(benchmark::State& state) {
    Stand stand;
    stand.ollama.reply_with({"Fine."});
    std::string conversation;
    {
        auto db = stand.services->db.lock();
        conversation = database::operations::create_book_conversation(db->conn(), stand.book).value();
        (void)db->conn().run("BEGIN");
        for (int index = 0; index < state.range(0); ++index)
            (void)database::operations::add_book_chat_message(
                db->conn(), conversation, index % 2 ? "assistant" : "user",
                "A message of ordinary length about the chapter.", std::nullopt);
        (void)db->conn().run("COMMIT");
    }
    json::ordered args = {{"conversationId", conversation}, {"bookId", stand.book}, {"userMessage", "How is it?"}};
    for (auto _ : state)
        benchmark::DoNotOptimize(stand.run("send_editor_message_stream", args));
}
BENCHMARK(EditorTurn)->Arg(0)->Arg(5000)->Unit(benchmark::kMillisecond);

// The same request to the model alone, for what the turn adds to it.
void ModelRequestAlone(benchmark::State& state) {
    Stand stand;
    stand.ollama.reply_with({"Fine."});
    auto provider =
        providers::create_provider({providers::ProviderKind::Ollama, "", stand.ollama.base(), "m"},
                                   stand.services->auth, providers::CloudEndpoint::Chat, stand.services->endpoints)
            .value();
    for (auto _ : state) {
        auto stream = provider->stream_generate({"How is it?", {}}, {}).value();
        while (stream->next()) {
        }
    }
}
BENCHMARK(ModelRequestAlone)->Unit(benchmark::kMillisecond);

} // namespace
