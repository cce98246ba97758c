// The node tree at a real book's size: reading a 500-node book (what the tree view and every export
// load) and saving a 100,000-word chapter with its word count (the editor's autosave at its largest).
#include "database/books.hpp"
#include "database/init_db.hpp"
#include "database/nodes.hpp"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace velmora;
using namespace velmora::database;

namespace {

template<class T>
T value(Result<T> r) {
    if (!r)
        throw std::runtime_error(r.error().message);
    return std::move(*r);
}

// HTML of `words` words in paragraphs of 100, the shape the editor saves.
std::string manuscript_html(int words) {
    static const char* vocabulary[] = {"the", "harbour", "lantern", "whispered", "across", "silver", "water",
                                       "she", "turned",  "toward",  "old",       "stone",  "steps",  "quietly"};
    std::string html;
    html.reserve(static_cast<std::size_t>(words) * 8);
    for (int i = 0; i < words; ++i) {
        if (i % 100 == 0)
            html += i ? "</p><p>" : "<p>";
        else
            html += ' ';
        html += vocabulary[i % 14];
    }
    html += "</p>";
    return html;
}

// A file database in the temporary folder, removed when the benchmark ends.
struct BenchDb {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velmora-bench-" + std::to_string(::getpid()) + ".db");
    Connection conn = value(operations::init_db(path.string()));
    ~BenchDb() { std::filesystem::remove(path); }
};

// 20 parts, 80 chapters and 400 scenes: 500 nodes, 1,000 words in each chapter and scene.
void BM_GetNodesOf500NodeBook(benchmark::State& state) {
    BenchDb db;
    auto book = value(operations::create_book(db.conn, "Long Novel", std::nullopt, std::nullopt));
    auto text = manuscript_html(1000);
    for (int part_idx = 0; part_idx < 20; ++part_idx) {
        auto part =
            value(operations::create_node(db.conn, book, std::nullopt, "section", "Part", part_idx, {}, {}, {}));
        for (int chapter_idx = 0; chapter_idx < 4; ++chapter_idx) {
            auto chapter =
                value(operations::create_node(db.conn, book, part, "chapter", "Chapter", chapter_idx, {}, {}, text));
            for (int scene_idx = 0; scene_idx < 5; ++scene_idx)
                value(operations::create_node(db.conn, book, chapter, "scene", "Scene", scene_idx, {}, {}, text));
        }
    }
    std::size_t count = 0;
    for (auto _ : state) {
        auto nodes = value(operations::get_nodes(db.conn, book));
        count = nodes.size();
        benchmark::DoNotOptimize(nodes);
    }
    state.counters["nodes"] = static_cast<double>(count);
}
BENCHMARK(BM_GetNodesOf500NodeBook)->Unit(benchmark::kMillisecond);

void BM_SaveContent100kWords(benchmark::State& state) {
    BenchDb db;
    auto book = value(operations::create_book(db.conn, "Long Novel", std::nullopt, std::nullopt));
    auto node = value(operations::create_node(db.conn, book, std::nullopt, "chapter", "Chapter", 0, {}, {}, {}));
    auto html = manuscript_html(100000);
    for (auto _ : state) {
        auto saved = operations::update_node_content(db.conn, node, html);
        if (!saved)
            state.SkipWithError(saved.error().message.c_str());
    }
    state.counters["words"] = value(operations::get_node(db.conn, node))->word_count;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_SaveContent100kWords)->Unit(benchmark::kMillisecond);

void BM_CountWords100kWords(benchmark::State& state) {
    auto html = manuscript_html(100000);
    for (auto _ : state)
        benchmark::DoNotOptimize(operations::count_words(html));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_CountWords100kWords)->Unit(benchmark::kMicrosecond);

} // namespace
