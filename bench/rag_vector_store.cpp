// Vector store: search latency over 10,000 and 100,000 rows of one book (limit 10), side by side with
// its floor, an exact scan of as many 384-float rows held in memory, and with the scan of the file
// itself (the store without its in-memory matrices); the matrices' memory per row; and the time to add
// 1,000 rows one call at a time as the indexer does.
#include "common/uuid.hpp"
#include "database/connection.hpp"
#include "rag/embedding_service.hpp"
#include "rag/vector_store.hpp"
#include "side_by_side.hpp"
#include "support/run_benchmarks.hpp"

#include <benchmark/benchmark.h>
#include <cstring>
#include <filesystem>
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
std::string chunk_text(std::size_t i) {
    std::string text = "Chunk " + std::to_string(i) + ": ";
    while (text.size() < 2000)
        text += "the wind moved over the water and the lamps went out one by one. ";
    return text.substr(0, 2000);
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

// A store holding `rows` rows of one book, plus one row of another book for every nine, so the filter
// has work to do.
// Filled in one transaction straight through SQLite: setting up is not what is measured.
Store& filled_store(std::size_t rows) {
    static std::map<std::size_t, Store> stores;
    auto it = stores.find(rows);
    if (it != stores.end())
        return it->second;
    Store s;
    s.dir = bench_dir("search_" + std::to_string(rows));
    fs::remove_all(s.dir);
    {
        auto made = rag::VectorStore::open(s.dir.string());
        auto conn = *database::Connection::open((s.dir / rag::VectorStore::file_name).string());
        auto tx = *database::Transaction::begin(conn);
        std::mt19937 rng(7);
        const std::string other_book = new_uuid_v4();
        for (std::size_t i = 0, of_book = 0; of_book < rows; ++i) {
            const bool other = i % 10 == 9;
            of_book += other ? 0 : 1;
            auto v = random_unit_vector(rng);
            std::vector<std::uint8_t> bytes(v.size() * sizeof(float));
            std::memcpy(bytes.data(), v.data(), bytes.size());
            (void)conn.run("INSERT INTO vectors VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)", new_uuid_v4(), chunk_text(i),
                           bytes, new_uuid_v4(), static_cast<std::int32_t>(i % 40), other ? other_book : s.book,
                           static_cast<std::int64_t>(i));
        }
        (void)tx.commit();
        // In use the write-ahead log is folded back every thousand pages; leave it folded here too.
        (void)conn.execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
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

// Search (its matrix built by a first search beforehand) against the floor, and against the file scan.
void BM_SearchBesideFloor(benchmark::State& state) {
    auto rows = static_cast<std::size_t>(state.range(0));
    auto& s = filled_store(rows);
    Floor floor(rows);
    std::mt19937 rng(11);
    auto query = random_unit_vector(rng);
    std::string error;
    auto search = [&](rag::VectorStore& store) {
        auto hits = store.search(s.book, query, 10);
        if (!hits || hits->size() != 10)
            error = hits ? "too few hits" : hits.error().message;
        benchmark::DoNotOptimize(hits);
    };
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
    benchmark::Initialize(&argc, argv);
    const int status = velmora::bench::run_benchmarks();
    for (std::size_t rows : {10000u, 100000u})
        fs::remove_all(bench_dir("search_" + std::to_string(rows)));
    return status;
}
