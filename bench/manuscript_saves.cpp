// The editor's save of a chapter through the dispatcher, sanitising, storing and re-indexing with the
// bundled model (the stand-in unless the real model is in place): chapters of 1,000, 5,000 and 20,000
// words saved one at a time beside the embedding of the same chunks alone (what a save costs beyond its
// model, the fixed overhead, and the sanitiser's share of it), and 100 saves of different chapters
// dispatched at once.
#include "rag_manuscript.hpp"

#include "app/dispatcher.hpp"
#include "common/json.hpp"
#include "common/uuid.hpp"
#include "fakes/memory_secret_store.hpp"
#include "fakes/test_services.hpp"
#include "manuscript/commands.hpp"
#include "manuscript/html_sanitizer.hpp"
#include "manuscript/node_index.hpp"
#include "rag/embedding_service.hpp"
#include "side_by_side.hpp"
#include "startup/setup.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>

using namespace velmora;

namespace {

// Members are destroyed in reverse order, so the dispatcher goes before the pool, the registry and
// the backend whose services it was given. Keep it declared after them.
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

    // A failed set-up leaves `error` filled and `backend` and `dispatcher` null, so a benchmark
    // must look at `error` before it calls any other method.
    Fixture() {
        // The random name gives each fixture a data directory of its own, so no run starts with
        // another's rows.
        dir = std::filesystem::temp_directory_path() / ("velmora_bench_" + new_uuid_v4());
        std::filesystem::create_directories(dir);
        startup::SetupOptions options;
        options.data_dir = dir;
        // The path passed in is ignored; the model comes from the benchmarks' own folder.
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
        // This goes through the dispatcher, so it must follow the registration of the commands and
        // the making of the dispatcher.
        book = call("create_book", {{"title", "Bench"}}).get<std::string>();
    }
    ~Fixture() {
        // Commands may still be running when a benchmark returns early, so the pool is drained
        // before the files they use are removed.
        pool->wait_idle();
        std::filesystem::remove_all(dir);
    }

    // Turns the dispatcher's callback into a future. The first of the pair tells whether the
    // command succeeded; the second is its JSON answer, or the error when it did not.
    std::future<std::pair<bool, std::string>> start(const std::string& name, const json::ordered& args) {
        // The callback shares ownership of the promise, because start() returns before the answer
        // may have come.
        auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = promise->get_future();
        dispatcher->dispatch(app::CommandCall{name, args.dump(), false, app::Caller::MainPage,
                                              [promise](velmora::Result<std::string> answered) {
                                                  auto [ok, json] = velmora::app::wire_answer(std::move(answered));
                                                  promise->set_value({ok, std::move(json)});
                                              }});
        return future;
    }
    // Waits for the answer. A failed command gives a default value and its error text is dropped,
    // so the timed saves use start() instead.
    json::ordered call(const std::string& name, const json::ordered& args) {
        auto [ok, json] = start(name, args).get();
        // The local `json` is a string, yet `json::` still names the namespace, as a name before
        // `::` is looked up only among namespaces, types and templates.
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
    // Each blank line becomes a paragraph break: "A\n\nB" gives "<p>A</p><p><em>*</em> B</p>".
    // Every paragraph but the first starts with the emphasised star. Text ending in a blank line
    // leaves a last paragraph with the star alone, and empty text gives "<p></p>".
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

// The save and the embedding of its chunks alternately; overhead = save - embedding, in the same run.
void BM_SaveOverheadBesideEmbedding(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    auto node = f.new_chapter(0);
    auto html = chapter_html(static_cast<std::size_t>(state.range(0)));
    // The chunks are cut from the sanitised text once, before timing, so that the embedding side
    // measures the model and not the splitting.
    auto chunks = manuscript::content_chunks(manuscript::sanitize_html(html));
    std::string error;
    // Waiting on the future makes each save finish before the next step, so the time covers the
    // whole way through the dispatcher. A failure is only noted here, and reported after the loop.
    auto save = [&] {
        auto [ok, json] = f.start("update_node_content", {{"nodeId", node}, {"content", html}}).get();
        if (!ok)
            error = json;
    };
    auto embed = [&] {
        auto vectors = f.backend->services().embedding_service.embed_batch(chunks);
        if (!vectors)
            error = vectors.error().message;
    };
    save(); // the first save adds rows; later ones replace them, as the editor's do
    for (auto _ : state) {
        auto medians = bench::side_by_side(state, 15, "save", save, "embed", embed);
        // The sanitiser also runs within the save; it is timed again by itself, over the same
        // unsanitised HTML, to show its part of the overhead.
        std::vector<double> sanitise;
        for (int round = 0; round < 15; ++round)
            sanitise.push_back(
                bench::milliseconds_of([&] { benchmark::DoNotOptimize(manuscript::sanitize_html(html)); }));
        // The save is the work and the embedding the anchor. With medians of 120 ms and 100 ms the
        // overhead is 20 ms and its share 0.2; an anchor of zero gives a share of 0 rather than a
        // division by zero.
        const double overhead = medians.work_ms - medians.anchor_ms;
        state.counters["overhead_ms"] = overhead;
        state.counters["overhead_share"] = medians.anchor_ms > 0 ? overhead / medians.anchor_ms : 0;
        state.counters["sanitise_ms"] = bench::median(sanitise);
        state.counters["chunks"] = static_cast<double>(chunks.size());
    }
    if (!error.empty())
        state.SkipWithError(error.c_str());
}
// The argument is the number of words. One iteration is enough, since the body already repeats
// both sides for 15 rounds.
BENCHMARK(BM_SaveOverheadBesideEmbedding)
    ->Arg(1000)
    ->Arg(5000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

void BM_ConcurrentSaves(benchmark::State& state) {
    Fixture f;
    if (!f.error.empty()) {
        state.SkipWithError(f.error.c_str());
        return;
    }
    const auto saves = static_cast<int>(state.range(0));
    // The chapters are made before the timed loop, one per save, so no two saves of a round write
    // the same node.
    std::vector<std::string> nodes;
    for (int i = 0; i < saves; ++i)
        nodes.push_back(f.new_chapter(i));
    auto html = chapter_html(1000);
    for (auto _ : state) {
        std::vector<std::future<std::pair<bool, std::string>>> answers;
        // All saves are dispatched before any answer is awaited, so an iteration lasts until the
        // slowest has answered.
        for (const auto& node : nodes)
            answers.push_back(f.start("update_node_content", {{"nodeId", node}, {"content", html}}));
        for (auto& answer : answers) {
            // Returning early here does not block on the remaining answers, because a future made
            // from a promise does not wait when destroyed; the fixture's destructor waits for the
            // pool.
            auto [ok, json] = answer.get();
            if (!ok) {
                state.SkipWithError(json.c_str());
                return;
            }
        }
    }
    // The total is divided by the elapsed time: 3 iterations of 100 saves in 6 s give 50 saves/s.
    state.counters["saves/s"] =
        benchmark::Counter(static_cast<double>(saves) * state.iterations(), benchmark::Counter::kIsRate);
}
// Real time is needed because the saves run on the pool's threads, whose work the main thread's
// processor time leaves out.
BENCHMARK(BM_ConcurrentSaves)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
