// The editor's save of a chapter through the dispatcher, sanitising, storing and re-indexing with the
// bundled model (the stand-in unless the real model is in place): one 5,000-word chapter at a time, and
// 100 saves of different chapters dispatched at once.
#include "rag_manuscript.hpp"

#include "app/dispatcher.hpp"
#include "common/json.hpp"
#include "common/uuid.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/test_services.hpp"
#include "manuscript/commands.hpp"
#include "rag/embedding_service.hpp"
#include "startup/setup.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>

using namespace velmora;

namespace {

struct Fixture {
    std::filesystem::path dir;
    testing::DropEvents events;
    testing::CancelDialogs dialogs;
    testing::MemorySecretStore secrets;
    std::unique_ptr<startup::Backend> backend;
    std::shared_ptr<app::CommandRegistry> registry = std::make_shared<app::CommandRegistry>();
    std::shared_ptr<app::TaskPool> pool = std::make_shared<app::TaskPool>(2);
    std::unique_ptr<app::Dispatcher> dispatcher;
    std::string book;
    std::string error;

    Fixture() {
        dir = std::filesystem::temp_directory_path() / ("velmora_bench_" + new_uuid_v4());
        std::filesystem::create_directories(dir);
        startup::SetupOptions options;
        options.data_dir = dir;
        options.load_embedder = [](const std::filesystem::path&) {
            return rag::EmbeddingService::new_from_bundled(bench::model_folder());
        };
        auto made = startup::run_setup(options, {events, dialogs, secrets});
        if (!made) {
            error = "set-up failed (run scripts/setup for the model): " + made.error().message;
            return;
        }
        backend = std::move(*made);
        manuscript::register_manuscript_commands(*registry);
        dispatcher = std::make_unique<app::Dispatcher>(backend->services(), registry, pool);
        book = call("create_book", {{"title", "Bench"}}).get<std::string>();
    }
    ~Fixture() {
        pool->wait_idle();
        std::filesystem::remove_all(dir);
    }

    std::future<std::pair<bool, std::string>> start(const std::string& name, const json::ordered& args) {
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = promise->get_future();
        dispatcher->dispatch(app::CommandCall{name, args.dump(), false, app::Caller::MainPage,
                                              [promise](velmora::Result<std::string> answered) {
                                                  auto [ok, json] = velmora::app::wire_answer(std::move(answered));
                                                  promise->set_value({ok, std::move(json)});
                                              }});
        return future;
    }
    json::ordered call(const std::string& name, const json::ordered& args) {
        auto [ok, json] = start(name, args).get();
        return ok ? *json::parse(json) : json::ordered();
    }
    std::string new_chapter(int index) {
        return call("create_node", {{"bookId", book}, {"type", "chapter"}, {"title", "C"}, {"orderIndex", index}})
            .get<std::string>();
    }
};

// The manuscript text as the editor sends it: paragraphs with a little inline markup.
std::string chapter_html(std::size_t words) {
    std::string text = bench::manuscript(words);
    std::string html = "<p>";
    for (std::size_t pos = 0; pos < text.size();) {
        auto end = text.find("\n\n", pos);
        html += text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        if (end == std::string::npos)
            break;
        html += "</p><p><em>*</em> ";
        pos = end + 2;
    }
    return html + "</p>";
}

void BM_SaveChapter(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    auto node = f.new_chapter(0);
    auto html = chapter_html(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto [ok, json] = f.start("update_node_content", {{"nodeId", node}, {"content", html}}).get();
        if (!ok) {
            state.SkipWithError(json.c_str());
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(html.size());
}
BENCHMARK(BM_SaveChapter)->Arg(5000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConcurrentSaves(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const auto saves = static_cast<int>(state.range(0));
    std::vector<std::string> nodes;
    for (int i = 0; i < saves; ++i)
        nodes.push_back(f.new_chapter(i));
    auto html = chapter_html(1000);
    for (auto _ : state) {
        std::vector<std::future<std::pair<bool, std::string>>> answers;
        for (const auto& node : nodes)
            answers.push_back(f.start("update_node_content", {{"nodeId", node}, {"content", html}}));
        for (auto& answer : answers) {
            auto [ok, json] = answer.get();
            if (!ok) {
                state.SkipWithError(json.c_str());
                return;
            }
        }
    }
    state.counters["saves/s"] =
        benchmark::Counter(static_cast<double>(saves) * state.iterations(), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ConcurrentSaves)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
