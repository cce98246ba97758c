// Snapshots of a real book: 200 chapters of about 3,000 words and eight characters with 512 KiB
// portraits. Each benchmark reports the document size and the peak resident memory that one call adds
// (VmHWM after the call over VmRSS before it, with the peak reset first), so a regression that holds
// the document several times over shows as a larger ratio.
#include "database/books.hpp"
#include "database/init_db.hpp"
#include "database/nodes.hpp"
#include "database/profiles.hpp"
#include "database/snapshots.hpp"
#include "database/tags.hpp"
#include "database/timeline.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <unistd.h>

using namespace velmora;
using namespace velmora::database;

namespace {

// Unwraps a Result by moving its value out, or turns its error into an exception. A failed setup
// step or measured call therefore stops the benchmark instead of leaving a time for work that did
// not happen. The overload below does the same for results that carry no value.
template<class T>
T must(Result<T> r) {
    if (!r)
        throw std::runtime_error(r.error().message);
    return std::move(*r);
}
void must(Result<void> r) {
    if (!r)
        throw std::runtime_error(r.error().message);
}

// Resident-set figures of this process, in bytes.
std::size_t status_kib(const char* field) {
    // The kernel writes these lines as a name, padding, a number and "kB". std::stoul skips the
    // padding and stops at the unit, so "VmRSS:    2048 kB" yields 2048 * 1024 = 2,097,152 bytes.
    // The field must include its colon, and a field that is not found yields 0.
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::stoul(line.substr(std::string(field).size())) * 1024;
    return 0;
}

// Measures the peak memory that `work` adds on top of what the process held before it.
template<class Work>
std::size_t added_peak(Work&& work) {
    { std::ofstream("/proc/self/clear_refs") << "5"; } // resets VmHWM to the current RSS
    // Must follow the reset and precede the work: the starting level and the new peak then
    // describe the same moment, and earlier peaks, such as those from building the fixture, stay
    // out of the difference.
    std::size_t before = status_kib("VmRSS:");
    work();
    std::size_t peak = status_kib("VmHWM:");
    // The sizes are unsigned, so a peak below the starting level would wrap round to a huge
    // number; it counts as 0 instead.
    return peak > before ? peak - before : 0;
}

// Takes the generator by reference so that each call carries on its sequence and the chapters
// differ from one another.
std::string chapter_html(std::mt19937& random, int words) {
    static const char* vocabulary[] = {"rain",  "brass",  "lamp", "whispered", "under",   "the",  "gears",  "slowly",
                                       "Elias", "turned", "a",    "key",       "beneath", "cold", "copper", "sky"};
    // Both bounds are inclusive and match the 16 vocabulary entries; change them together.
    std::uniform_int_distribution<int> pick(0, 15);
    std::string html = "<p>";
    for (int i = 0; i < words; ++i) {
        // Word 0 gets neither a break nor a space. For 3,000 words the breaks fall at 120, 240 and
        // so on to 2,880, which makes 25 paragraphs.
        if (i && i % 120 == 0)
            html += "</p><p>";
        else if (i)
            html += ' ';
        html += vocabulary[pick(random)];
    }
    html += "</p>";
    return html;
}

// A file database filled once per benchmark function call. path is declared before conn because
// members are initialised in that order and conn opens the file at path.
struct BookFixture {
    std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velmora-bench-snapshots-" + std::to_string(::getpid()) + ".db");
    Connection conn = must(operations::init_db(path.string()));
    std::string book;

    BookFixture() {
        using namespace operations;
        // The fixed seed gives every run the same text and portraits, so results can be compared
        // between runs.
        std::mt19937 random(7);
        book = must(create_book(conn, "The Long Book", "Bench", "fiction"));
        auto tag = must(create_tag(conn, book, "draft", "#888"));
        for (int chapter_idx = 0; chapter_idx < 200; ++chapter_idx) {
            auto chapter = must(create_node(conn, book, std::nullopt, "chapter", "Chapter", chapter_idx, "summary",
                                            std::nullopt, chapter_html(random, 3000)));
            // Tags chapters 0, 10 and so on to 190, 20 of the 200.
            if (chapter_idx % 10 == 0)
                must(set_node_tags(conn, chapter, {tag}));
        }
        // Drawn as int and narrowed afterwards, since the standard does not define this
        // distribution for 8-bit types. Random bytes hardly compress, so the portraits keep their
        // full weight.
        std::uniform_int_distribution<int> byte(0, 255);
        for (int character_idx = 0; character_idx < 8; ++character_idx) {
            auto character = must(create_character_with_profile(conn, book, "Character"));
            Bytes portrait(512 * 1024);
            std::generate(portrait.begin(), portrait.end(), [&] { return static_cast<std::uint8_t>(byte(random)); });
            must(update_character_profile(conn, CharacterProfile{character,
                                                                 "goals",
                                                                 "personality",
                                                                 "appearance",
                                                                 {},
                                                                 {},
                                                                 std::move(portrait),
                                                                 R"({"style":"oil"})"}));
        }
        for (int event_idx = 0; event_idx < 50; ++event_idx)
            must(create_timeline_event(conn, book, "Event", std::nullopt, event_idx));
    }
    ~BookFixture() {
        // Removing a file that does not exist is not an error here, so the side files may be
        // absent.
        for (const char* suffix : {"", "-journal", "-wal"})
            std::filesystem::remove(path.string() + suffix);
    }

    std::size_t document_size(const std::string& snapshot_id) {
        // For text, SQLite's length counts characters; the cast to BLOB makes it count bytes.
        return static_cast<std::size_t>(must(conn.query_one<std::int64_t>(
            "SELECT length(CAST(data_blob AS BLOB)) FROM project_snapshots "
            "WHERE id = ?1",
            [](const Row& row) { return row.i64(0); }, snapshot_id)));
    }
};

void report(benchmark::State& state, std::size_t document, std::size_t peak) {
    state.counters["document_MiB"] = static_cast<double>(document) / (1024.0 * 1024.0);
    state.counters["added_peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
    // A peak of 30 MiB for a 10 MiB document gives 3. An empty document gives 0 rather than a
    // division by zero.
    state.counters["peak_per_document"] = document ? static_cast<double>(peak) / static_cast<double>(document) : 0;
    state.counters["VmHWM_MiB"] = static_cast<double>(status_kib("VmHWM:")) / (1024.0 * 1024.0);
}

void BM_CreateSnapshot(benchmark::State& state) {
    BookFixture fixture;
    std::size_t peak = 0, document = 0;
    for (auto _ : state) {
        std::string id;
        // Keeps the largest peak of all the iterations, not the last one.
        peak = std::max(peak, added_peak([&] {
                            id = must(operations::create_project_snapshot(fixture.conn, fixture.book, "bench"));
                        }));
        // The size query and the delete stay out of the measured time. Deleting the row lets each
        // iteration start without the snapshots of earlier ones.
        state.PauseTiming();
        document = fixture.document_size(id);
        must(fixture.conn.run("DELETE FROM project_snapshots WHERE id = ?1", id));
        state.ResumeTiming();
    }
    report(state, document, peak);
}
// With a fixed count the framework needs no trial runs to choose one, each of which would build
// the fixture again.
BENCHMARK(BM_CreateSnapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ListSnapshots(benchmark::State& state) {
    BookFixture fixture;
    // Stored before the loop, so only the listing is measured. If listing loaded the stored
    // documents, added_peak_MiB would grow with them.
    for (int i = 0; i < 20; ++i)
        must(operations::create_project_snapshot(fixture.conn, fixture.book, "bench"));
    std::size_t peak = 0, listed = 0;
    for (auto _ : state) {
        peak = std::max(peak, added_peak([&] {
                            listed = must(operations::get_project_snapshots(fixture.conn, fixture.book)).size();
                        }));
    }
    state.counters["snapshots"] = static_cast<double>(listed);
    state.counters["added_peak_MiB"] = static_cast<double>(peak) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ListSnapshots)->Unit(benchmark::kMillisecond);

void BM_RestoreSnapshot(benchmark::State& state) {
    BookFixture fixture;
    auto id = must(operations::create_project_snapshot(fixture.conn, fixture.book, "bench"));
    std::size_t peak = 0;
    // Every iteration restores the same id, so the snapshot row has to outlast a restore;
    // document_size reads it once more after the loop.
    for (auto _ : state)
        peak = std::max(peak, added_peak([&] { must(operations::restore_project_snapshot(fixture.conn, id)); }));
    report(state, fixture.document_size(id), peak);
}
BENCHMARK(BM_RestoreSnapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace
