// Vector store: search latency over 10,000 and 100,000 rows of one book (limit 10), side by side with
// its floor, an exact scan of as many 384-float rows held in memory, and with the scan of the file
// itself (the store without its in-memory matrices); the matrices' memory per row; the first search
// after a start (the store opened afresh on the file and the book swept, as a start does) beside a warm
// search at 100,000 rows, goal at most 3 times; the resident memory of a fresh process after a search
// over 1,000,000 rows beside the matrix's own size (rows x 384 floats), goal at most 1.2 times; and the
// time to add 1,000 rows one call at a time as the indexer does.
#include "child_process.hpp"
#include "common/uuid.hpp"
#include "database/connection.hpp"
#include "rag/embedding_service.hpp"
#include "rag/vector_store.hpp"
#include "side_by_side.hpp"
#include "support/run_benchmarks.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <unistd.h>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

std::vector<float> random_unit_vector(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    std::vector<float> v(rag::embedding_width);
    float norm = 0;
    for (auto& x : v) {
        x = normal(rng);
        norm += x * x;
    }
    for (auto& x : v)
        x /= std::sqrt(norm);
    return v;
}

// Chunk-sized texts, so rows take the room real ones do.
std::string chunk_text(std::size_t i, std::size_t size = 2000) {
    std::string text = "Chunk " + std::to_string(i) + ": ";
    while (text.size() < size)
        text += "the wind moved over the water and the lamps went out one by one. ";
    return text.substr(0, size);
}

struct Store {
    fs::path dir;
    std::shared_ptr<rag::VectorStore> store;
    std::shared_ptr<rag::VectorStore> file_scan; // the same file, searched without matrices
    std::string book = new_uuid_v4();
};

fs::path bench_dir(const std::string& name) {
    return fs::temp_directory_path() / ("velmora_bench_" + name + "_" + std::to_string(::getpid()));
}

// Writes `rows` rows of `book` into a new store in `dir`, plus one row of another book for every nine,
// so the filter has work to do. In one transaction straight through SQLite: setting up is not what is
// measured.
void fill(const fs::path& dir, const std::string& book, std::size_t rows, std::size_t text_size = 2000) {
    fs::remove_all(dir);
    auto made = rag::VectorStore::open(dir.string());
    auto conn = *database::Connection::open((dir / rag::VectorStore::file_name).string());
    auto tx = *database::Transaction::begin(conn);
    std::mt19937 rng(7);
    const std::string other_book = new_uuid_v4();
    for (std::size_t i = 0, of_book = 0; of_book < rows; ++i) {
        const bool other = i % 10 == 9;
        of_book += other ? 0 : 1;
        auto v = random_unit_vector(rng);
        std::vector<std::uint8_t> bytes(v.size() * sizeof(float));
        std::memcpy(bytes.data(), v.data(), bytes.size());
        (void)conn.run("INSERT INTO vectors VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)", new_uuid_v4(),
                       chunk_text(i, text_size), bytes, new_uuid_v4(), static_cast<std::int32_t>(i % 40),
                       other ? other_book : book, static_cast<std::int64_t>(i));
    }
    (void)tx.commit();
    // In use the write-ahead log is folded back every thousand pages; leave it folded here too.
    (void)conn.execute("PRAGMA wal_checkpoint(TRUNCATE)");
}

// A store holding `rows` rows of one book (see fill).
Store& filled_store(std::size_t rows) {
    static std::map<std::size_t, Store> stores;
    auto it = stores.find(rows);
    if (it != stores.end())
        return it->second;
    Store s;
    s.dir = bench_dir("search_" + std::to_string(rows));
    fill(s.dir, s.book, rows);
    // Opened once the rows are in: the store's matrices see only its own writes.
    s.store = std::move(*rag::VectorStore::open(s.dir.string()));
    s.file_scan =
        std::move(*rag::VectorStore::open(s.dir.string(), rag::VectorStore::system_clock_ms, rag::SearchCache::None));
    return stores.emplace(rows, std::move(s)).first->second;
}

// The floor: one pass over `rows` x 384 floats already in memory, computing the same distances.
struct Floor {
    std::vector<float> data;
    explicit Floor(std::size_t rows) : data(rows * rag::embedding_width) {
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> uniform(-1, 1);
        for (auto& x : data)
            x = uniform(rng);
    }
    float scan(const std::vector<float>& query) const {
        float best = 1e30f;
        for (const float* row = data.data(); row != data.data() + data.size(); row += rag::embedding_width) {
            std::array<float, 8> sums{};
            for (std::size_t k = 0; k < rag::embedding_width; k += 8)
                for (std::size_t lane = 0; lane < 8; ++lane) {
                    float d = row[k + lane] - query[k + lane];
                    sums[lane] += d * d;
                }
            best = std::min(best, std::accumulate(sums.begin(), sums.end(), 0.0f));
        }
        return best;
    }
};

// One search for the ten nearest rows; a failure or a short answer is kept in `error`.
void search_ten(rag::VectorStore& store, const std::string& book, const std::vector<float>& query, std::string& error) {
    auto hits = store.search(book, query, 10);
    if (!hits || hits->size() != 10)
        error = hits ? "too few hits" : hits.error().message;
    benchmark::DoNotOptimize(hits);
}

// Search (its matrix built by a first search beforehand) against the floor, and against the file scan.
void BM_SearchBesideFloor(benchmark::State& state) {
    auto rows = static_cast<std::size_t>(state.range(0));
    auto& s = filled_store(rows);
    Floor floor(rows);
    std::mt19937 rng(11);
    auto query = random_unit_vector(rng);
    std::string error;
    auto search = [&](rag::VectorStore& store) { search_ten(store, s.book, query, error); };
    search(*s.store);
    for (auto _ : state) {
        // The file scan first: the floor's figures, recorded after it, are the ones "ratio" shows.
        auto file = bench::side_by_side(
            state, 5, "search", [&] { search(*s.store); }, "file_scan", [&] { search(*s.file_scan); });
        state.counters["file_scan_ratio"] = file.ratio();
        bench::side_by_side(
            state, 21, "search", [&] { search(*s.store); }, "floor",
            [&] { benchmark::DoNotOptimize(floor.scan(query)); });
    }
    state.counters["matrix_bytes_per_row"] = static_cast<double>(s.store->matrix_bytes()) / static_cast<double>(rows);
    if (!error.empty())
        state.SkipWithError(error.c_str());
}
BENCHMARK(BM_SearchBesideFloor)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The first search after a start: a store opened afresh on the file and the start's sweep of the book
// (which deletes nothing), then one search; beside a search of a store whose matrix is built.
void BM_FirstSearchAfterStartBesideWarm(benchmark::State& state) {
    auto rows = static_cast<std::size_t>(state.range(0));
    auto& s = filled_store(rows);
    std::mt19937 rng(13);
    auto query = random_unit_vector(rng);
    auto owners = *database::Connection::open((s.dir / rag::VectorStore::file_name).string())
                       ->query<std::string>(
                           "SELECT DISTINCT node_id FROM vectors WHERE book_id = ?1",
                           [](const database::Row& row) { return row.text(0); }, s.book);
    std::string error;
    auto search = [&](rag::VectorStore& store) { search_ten(store, s.book, query, error); };
    search(*s.store);
    for (auto _ : state) {
        std::vector<double> first_ms, warm_ms;
        for (int round = 0; round < 5; ++round) {
            auto started = rag::VectorStore::open(s.dir.string());
            if (!started || !(*started)->sweep_book(s.book, owners)) {
                error = "the store did not open and sweep";
                break;
            }
            first_ms.push_back(bench::milliseconds_of([&] { search(**started); }));
            warm_ms.push_back(bench::milliseconds_of([&] { search(*s.store); }));
        }
        bench::Medians medians{bench::median(first_ms), bench::median(warm_ms)};
        state.counters["first_search_ms"] = medians.work_ms;
        state.counters["warm_search_ms"] = medians.anchor_ms;
        state.counters["ratio"] = medians.ratio();
    }
    if (!error.empty())
        state.SkipWithError(error.c_str());
}
BENCHMARK(BM_FirstSearchAfterStartBesideWarm)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

std::size_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmRSS:"))
            return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// In a process of its own (the benchmark program run with --resident DIR BOOK): opens the store,
// searches once and prints its resident memory and the matrix's own size.
int resident_after_search(const fs::path& dir, const std::string& book) {
    auto store = rag::VectorStore::open(dir.string());
    if (!store)
        return 1;
    std::mt19937 rng(17);
    if (!(*store)->search(book, random_unit_vector(rng), 10))
        return 1;
    const auto resident = resident_bytes();
    const auto rows = database::Connection::open((dir / rag::VectorStore::file_name).string())
                          ->query_one<std::int64_t>(
                              "SELECT count(*) FROM vectors WHERE book_id = ?1",
                              [](const database::Row& row) { return row.i64(0); }, book);
    if (!rows)
        return 1;
    std::printf("%zu %zu\n", resident, static_cast<std::size_t>(*rows) * rag::embedding_width * sizeof(float));
    return 0;
}

void BM_ResidentAfterSearchBesideMatrix(benchmark::State& state) {
    auto rows = static_cast<std::size_t>(state.range(0));
    const auto dir = bench_dir("resident");
    const std::string book = new_uuid_v4();
    // Short texts keep the file small; the matrix does not depend on them.
    fill(dir, book, rows, 200);
    for (auto _ : state) {
        auto run = bench::run_child({bench::self_executable(), "--resident", dir.string(), book});
        std::size_t resident = 0, matrix = 0;
        if (!run.ok || std::sscanf(run.output.c_str(), "%zu %zu", &resident, &matrix) != 2 || matrix == 0) {
            state.SkipWithError("the search process failed");
            break;
        }
        state.counters["resident_mib"] = static_cast<double>(resident) / (1 << 20);
        state.counters["matrix_mib"] = static_cast<double>(matrix) / (1 << 20);
        state.counters["ratio"] = static_cast<double>(resident) / static_cast<double>(matrix);
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_ResidentAfterSearchBesideMatrix)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Add1000Rows(benchmark::State& state) {
    auto dir = bench_dir("add");
    fs::remove_all(dir);
    auto store = *rag::VectorStore::open(dir.string());
    std::mt19937 rng(5);
    auto vector = random_unit_vector(rng);
    const std::string book = new_uuid_v4();
    const std::string node = new_uuid_v4();
    const std::string text = chunk_text(0);
    for (auto _ : state) {
        for (std::int32_t i = 0; i < 1000; ++i) {
            if (auto added = store->add_document(text, vector, node, i, book); !added) {
                state.SkipWithError(added.error().message.c_str());
                return;
            }
        }
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_Add1000Rows)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string_view(argv[1]) == "--resident")
        return resident_after_search(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    const int status = velmora::bench::run_benchmarks();
    for (std::size_t rows : {10000u, 100000u})
        fs::remove_all(bench_dir("search_" + std::to_string(rows)));
    return status;
}
