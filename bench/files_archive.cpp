// Library archive on a 200 MB library (a 40 MB project database and a 160 MB vector store): cloud_backup
// to the cloud fake, and restore_backup of the uploaded file, each in a child process of its own, beside
// the same work done by the standard tools on the same files (zip -6 -r, zstd -3 and one Argon2id
// derivation; zstd -d and unzip). Each side reports its wall time and its peak resident memory from
// getrusage of the child; ours also how far its peak rose above its own start, against the library's
// size. The "ratio" counter is our wall time over the tools'.
#include "app/services.hpp"
#include "cloud/api_client.hpp"
#include "cloud/auth_manager.hpp"
#include "common/http_client.hpp"
#include "common/uuid.hpp"
#include "database/books.hpp"
#include "database/init_db.hpp"
#include "database/nodes.hpp"
#include "fakes/fake_embedder.hpp"
#include "fakes/fake_model_services.hpp"
#include "fakes/test_services.hpp"
#include "files/backup_commands.hpp"
#include "files/library_archive.hpp"
#include "rag/vector_store.hpp"
#include "support/run_benchmarks.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

constexpr const char* password = "bench password";
constexpr std::size_t database_chapters = 2000; // 20 KB each: 40 MB
constexpr std::size_t store_rows = 45000;       // about 3.6 KB each: 160 MB
const char* self_path = nullptr;

fs::path bench_root() {
    static fs::path root = fs::temp_directory_path() / ("velmora_bench_archive_" + std::to_string(::getpid()));
    return root;
}

std::string prose(std::mt19937& rng, std::size_t size) {
    static const char* words[] = {"the", "wind", "moved",   "over",   "water",   "and",   "lamps", "went",  "out",
                                  "one", "by",   "harbour", "keeper", "watched", "ships", "turn",  "north", "quietly"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(words) - 1);
    std::string text = "<p>";
    while (text.size() < size) {
        text += words[pick(rng)];
        text += ' ';
    }
    return text + "</p>";
}

// The library, made once per run; setting it up is not measured.
const fs::path& library() {
    static fs::path data = [] {
        fs::path dir = bench_root() / "library";
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::mt19937 rng(5);
        auto conn = *database::operations::init_db((dir / database::database_file_name).string());
        {
            auto tx = *database::Transaction::begin(conn);
            auto book = *database::operations::create_book(conn, "Benchmark Book", std::string("A. Writer"), {});
            for (std::size_t i = 0; i < database_chapters; ++i)
                (void)database::operations::create_node(conn, book, {}, "chapter", "Chapter " + std::to_string(i),
                                                        static_cast<std::int32_t>(i), {}, {}, prose(rng, 20000));
            (void)tx.commit();
        }
        auto store = *rag::VectorStore::open((dir / rag::VectorStore::directory_name).string());
        auto vectors = *database::Connection::open(
            (dir / rag::VectorStore::directory_name / rag::VectorStore::file_name).string());
        auto tx = *database::Transaction::begin(vectors);
        std::normal_distribution<float> normal;
        std::string book = new_uuid_v4();
        for (std::size_t i = 0; i < store_rows; ++i) {
            std::vector<std::uint8_t> bytes(384 * sizeof(float));
            for (std::size_t k = 0; k < 384; ++k) {
                float x = normal(rng) / 20.0f;
                std::memcpy(bytes.data() + k * sizeof(float), &x, sizeof(float));
            }
            (void)vectors.run("INSERT INTO vectors VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)", new_uuid_v4(),
                              prose(rng, 2000), bytes, new_uuid_v4(), static_cast<std::int32_t>(i % 40), book,
                              static_cast<std::int64_t>(i));
        }
        (void)tx.commit();
        (void)vectors.execute("PRAGMA wal_checkpoint(TRUNCATE)");
        return dir;
    }();
    return data;
}

// Measured once, before a restore's staging folder lies beside the library.
std::uintmax_t library_bytes() {
    static std::uintmax_t total = [] {
        std::uintmax_t sum = 0;
        for (auto& entry : fs::recursive_directory_iterator(library()))
            if (entry.is_regular_file())
                sum += entry.file_size();
        return sum;
    }();
    return total;
}

struct ChildRun {
    double seconds = 0;
    double peak_mb = 0;     // the child's peak resident memory
    double baseline_mb = 0; // its peak before the measured work began (ours only)
    bool ok = false;
};

// Runs argv as a child; wall time and peak memory from wait4. A child of ours writes its baseline peak
// (in KiB) to its standard output before it starts the work.
ChildRun run_child(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0)
        return {};
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string printed;
    char buffer[256];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof(buffer))) > 0;)
        printed.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    ChildRun run;
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peak_mb = usage.ru_maxrss / 1024.0;
    run.baseline_mb = printed.empty() ? 0 : std::atof(printed.c_str()) / 1024.0;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

ChildRun run_shell(const std::string& script) {
    return run_child({"/bin/sh", "-c", script});
}

// The pieces of the program that the two commands use, over the library in `data_dir`.
struct ChildServices {
    app::SharedDb db;
    std::unique_ptr<rag::VectorStore> store;
    testing::FakeEmbedder embedder;
    std::shared_ptr<cloud::AuthManager> auth = std::make_shared<cloud::AuthManager>();
    cloud::APIClient api;
    testing::DropEvents events;
    testing::CancelDialogs dialogs;
    testing::MemorySecretStore secrets;
    providers::ProviderEndpoints endpoints = testing::closed_endpoints();
    research::SearchSettings search = testing::closed_search();
    app::Services services;

    ChildServices(const fs::path& data_dir, const std::string& cloud_url)
        : db(*database::Connection::open((data_dir / database::database_file_name).string())),
          store(std::move(*rag::VectorStore::open((data_dir / rag::VectorStore::directory_name).string()))),
          api(cloud_url), services{db,      *store,  embedder,  auth,   api,     events,
                                   dialogs, secrets, endpoints, search, data_dir} {}
};

void print_baseline() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%ld\n", usage.ru_maxrss);
    std::fflush(stdout);
}

// "--child backup DATA_DIR CLOUD_URL TOKEN", "--child restore DATA_DIR FILE", "--child derive".
int child_main(int argc, char** argv) {
    std::string job = argc > 2 ? argv[2] : "";
    if (job == "derive") {
        std::uint8_t salt[16] = {};
        return files::BackupManager::derive_key(password, salt) ? 0 : 1;
    }
    if (job == "backup" && argc == 6) {
        ChildServices child(argv[3], argv[4]);
        child.auth->set_jwt(argv[5]);
        print_baseline();
        auto result = files::cloud_backup(child.services, password);
        if (!result)
            std::fprintf(stderr, "backup: %s\n", result.error().message.c_str());
        return result ? 0 : 1;
    }
    if (job == "restore" && argc == 5) {
        ChildServices child(argv[3], "http://127.0.0.1:9");
        print_baseline();
        auto result = files::restore_backup(child.services, argv[4], password);
        if (!result)
            std::fprintf(stderr, "restore: %s\n", result.error().message.c_str());
        return result ? 0 : 1;
    }
    std::fprintf(stderr, "unknown child job\n");
    return 2;
}

void report(benchmark::State& state, const ChildRun& run, double reference_seconds) {
    state.SetIterationTime(run.seconds);
    double library_mb = static_cast<double>(library_bytes()) / (1024.0 * 1024.0);
    state.counters["library_MB"] = library_mb;
    state.counters["peak_RSS_MB"] = run.peak_mb;
    if (run.baseline_mb > 0)
        state.counters["above_start_x_library"] = (run.peak_mb - run.baseline_mb) / library_mb;
    if (reference_seconds > 0)
        state.counters["ratio"] = run.seconds / reference_seconds;
}

// The tools' times, which ours are divided by.
double reference_backup_seconds = 0;
double reference_restore_seconds = 0;
const fs::path uploaded_file() {
    return bench_root() / "uploaded.enc";
}

void BM_ToolsZipZstdArgon2(benchmark::State& state) {
    auto work = bench_root() / "tools";
    for (auto _ : state) {
        fs::remove_all(work);
        fs::create_directories(work);
        auto zip = run_shell("cd '" + library().string() + "' && zip -6 -r -q '" + (work / "library.zip").string() +
                             "' velmora.db vector_store");
        auto zstd = run_shell("zstd -3 -q '" + (work / "library.zip").string() + "' -o '" +
                              (work / "library.zip.zst").string() + "'");
        auto derive = run_child({self_path, "--child", "derive"});
        if (!zip.ok || !zstd.ok || !derive.ok) {
            state.SkipWithError("a tool failed");
            return;
        }
        ChildRun total{zip.seconds + zstd.seconds + derive.seconds,
                       std::max({zip.peak_mb, zstd.peak_mb, derive.peak_mb}), 0, true};
        reference_backup_seconds = total.seconds;
        report(state, total, 0);
    }
}
BENCHMARK(BM_ToolsZipZstdArgon2)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CloudBackup(benchmark::State& state) {
    testing::FakeCloud cloud;
    cloud.accept_token("bench-session");
    for (auto _ : state) {
        auto run = run_child({self_path, "--child", "backup", library().string(), cloud.base(), "bench-session"});
        if (!run.ok || cloud.uploads().empty()) {
            state.SkipWithError("cloud_backup failed");
            return;
        }
        std::ofstream(uploaded_file(), std::ios::binary) << cloud.uploads().back();
        report(state, run, reference_backup_seconds);
    }
}
BENCHMARK(BM_CloudBackup)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ToolsZstdUnzip(benchmark::State& state) {
    auto work = bench_root() / "tools";
    for (auto _ : state) {
        fs::remove_all(work / "out");
        auto zstd = run_shell("zstd -d -q -f '" + (work / "library.zip.zst").string() + "' -o '" +
                              (work / "restored.zip").string() + "'");
        auto unzip =
            run_shell("unzip -q -o '" + (work / "restored.zip").string() + "' -d '" + (work / "out").string() + "'");
        if (!zstd.ok || !unzip.ok) {
            state.SkipWithError("a tool failed");
            return;
        }
        ChildRun total{zstd.seconds + unzip.seconds, std::max(zstd.peak_mb, unzip.peak_mb), 0, true};
        reference_restore_seconds = total.seconds;
        report(state, total, 0);
    }
}
BENCHMARK(BM_ToolsZstdUnzip)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RestoreBackup(benchmark::State& state) {
    for (auto _ : state) {
        fs::remove_all(library() / "restore-staging");
        auto run = run_child({self_path, "--child", "restore", library().string(), uploaded_file().string()});
        if (!run.ok) {
            state.SkipWithError("restore_backup failed (run the backup benchmark first)");
            return;
        }
        report(state, run, reference_restore_seconds);
    }
    fs::remove_all(library() / "restore-staging");
}
BENCHMARK(BM_RestoreBackup)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // The children make the requests; each sets libcurl up first, as every program does.
    auto http_library = http::LibraryScope::start();
    if (!http_library)
        return 1;
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0)
        return child_main(argc, argv);
    static std::string self = fs::read_symlink("/proc/self/exe").string();
    self_path = self.c_str();
    benchmark::Initialize(&argc, argv);
    const int status = bench::run_benchmarks();
    fs::remove_all(bench_root());
    return status;
}
