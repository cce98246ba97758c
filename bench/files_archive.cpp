// Library archive on a 40 MB and a 215 MB library (a fifth of each the project database, the rest the
// vector store): cloud_backup to the cloud fake and restore_backup of the uploaded file, each in a child
// process of its own, side by side with the same work done by the standard tools on the same files
// (zip -6 -r, zstd -3 and one Argon2id derivation; zstd -d and unzip), round after round. Our children
// time their own work (past their start) and report how far their peak resident memory rose above its
// level before the work; the tools report their peak. "ratio" is our median time over the tools'.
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
#include "side_by_side.hpp"
#include "support/run_benchmarks.hpp"

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

constexpr const char* password = "bench password";
constexpr std::size_t chapter_bytes = 20000;  // about 20 KB a chapter in the database
constexpr std::size_t store_row_bytes = 3600; // about 3.6 KB a row in the vector store
constexpr int rounds = 3;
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

// A library of about `megabytes`, made once per run; setting it up is not measured.
fs::path library(int megabytes) {
    static std::map<int, fs::path> made;
    if (auto found = made.find(megabytes); found != made.end())
        return found->second;
    std::size_t total = std::size_t(megabytes) << 20;
    std::size_t database_chapters = total / 5 / chapter_bytes;
    std::size_t store_rows = (total - total / 5) / store_row_bytes;
    fs::path data = [&] {
        fs::path dir = bench_root() / ("library-" + std::to_string(megabytes));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::mt19937 rng(5);
        auto conn = *database::operations::init_db((dir / database::database_file_name).string());
        {
            auto tx = *database::Transaction::begin(conn);
            auto book = *database::operations::create_book(conn, "Benchmark Book", std::string("A. Writer"), {});
            for (std::size_t i = 0; i < database_chapters; ++i)
                (void)database::operations::create_node(conn, book, {}, "chapter", "Chapter " + std::to_string(i),
                                                        static_cast<std::int32_t>(i), {}, {},
                                                        prose(rng, chapter_bytes));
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
    made[megabytes] = data;
    return data;
}

// Measured before a restore's staging folder lies beside the library.
double library_megabytes(const fs::path& dir) {
    std::uintmax_t sum = 0;
    for (auto& entry : fs::recursive_directory_iterator(dir))
        if (entry.is_regular_file())
            sum += entry.file_size();
    return static_cast<double>(sum) / (1024.0 * 1024.0);
}

struct ChildRun {
    double seconds = 0;     // the child's whole life, or (ours) the work it timed itself
    double peak_mb = 0;     // the child's peak resident memory
    double baseline_mb = 0; // its peak before the measured work began (ours only)
    bool ok = false;
};

// Runs argv as a child of ours: it writes its baseline peak (in KiB) to its standard output before it
// starts the work, and the work's seconds and its peak after it.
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
    double baseline_kib = 0, work_seconds = 0, peak_kib = 0;
    if (std::sscanf(printed.c_str(), "%lf %lf %lf", &baseline_kib, &work_seconds, &peak_kib) == 3) {
        run.baseline_mb = baseline_kib / 1024.0;
        run.seconds = work_seconds;
        run.peak_mb = peak_kib / 1024.0;
    }
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

ChildRun run_shell(const std::string& script) {
    return run_child({self_path, "--child", "tool", script});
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

// The process's own peak resident memory in KiB. Read from VmHWM, which starts afresh with the program:
// getrusage's and wait4's peak carry over the forking parent's, as large as the library it made.
long peak_kib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    long kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}

// The child's peak so far, printed before its work; the work's time and the peak after it.
std::chrono::steady_clock::time_point print_baseline() {
    std::printf("%ld\n", peak_kib());
    std::fflush(stdout);
    return std::chrono::steady_clock::now();
}

void print_work_time(std::chrono::steady_clock::time_point started) {
    std::printf("%f %ld\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
                peak_kib());
    std::fflush(stdout);
}

// Runs a tool's shell command from this small, freshly started process, so its peak is its own; prints
// the command's seconds and peak.
int run_tool(const char* script) {
    auto start = std::chrono::steady_clock::now();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", script, static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    std::printf("0\n%f %ld\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                usage.ru_maxrss);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// "--child backup DATA_DIR CLOUD_URL TOKEN", "--child restore DATA_DIR FILE", "--child derive",
// "--child tool SCRIPT".
int child_main(int argc, char** argv) {
    std::string job = argc > 2 ? argv[2] : "";
    if (job == "tool" && argc == 4)
        return run_tool(argv[3]);
    if (job == "derive") {
        std::uint8_t salt[16] = {};
        return files::ArchiveKey::derive(password, salt) ? 0 : 1;
    }
    if (job == "backup" && argc == 6) {
        ChildServices child(argv[3], argv[4]);
        child.auth->set_jwt(argv[5]);
        auto started = print_baseline();
        auto result = files::cloud_backup(child.services, password);
        print_work_time(started);
        if (!result)
            std::fprintf(stderr, "backup: %s\n", result.error().message.c_str());
        return result ? 0 : 1;
    }
    if (job == "restore" && argc == 5) {
        ChildServices child(argv[3], "http://127.0.0.1:9");
        auto started = print_baseline();
        auto result = files::restore_backup(child.services, argv[4], password);
        print_work_time(started);
        if (!result)
            std::fprintf(stderr, "restore: %s\n", result.error().message.c_str());
        return result ? 0 : 1;
    }
    std::fprintf(stderr, "unknown child job\n");
    return 2;
}

ChildRun tools(const std::vector<std::string>& scripts) {
    ChildRun total{0, 0, 0, true};
    for (auto& script : scripts) {
        auto run = run_shell(script);
        total.seconds += run.seconds;
        total.peak_mb = std::max(total.peak_mb, run.peak_mb);
        total.ok = total.ok && run.ok;
    }
    return total;
}

std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// Records our runs' and the tools' peaks beside the times side_by_side_timed records.
struct Peaks {
    std::vector<double> ours_added, tools;
    void report(benchmark::State& state, double library_mb) const {
        state.counters["library_MB"] = library_mb;
        state.counters["added_peak_MB"] = velmora::bench::median(ours_added);
        state.counters["tools_peak_MB"] = velmora::bench::median(tools);
    }
};

void BM_CloudBackup(benchmark::State& state) {
    int megabytes = static_cast<int>(state.range(0));
    auto dir = library(megabytes);
    auto work = bench_root() / ("tools-" + std::to_string(megabytes));
    auto zip = work / "library.zip";
    testing::FakeCloud cloud;
    cloud.accept_token("bench-session");
    for (auto _ : state) {
        Peaks peaks;
        bool failed = false;
        auto medians = velmora::bench::side_by_side_timed(
            state, rounds, "cloud_backup",
            [&] {
                auto run = run_child({self_path, "--child", "backup", dir.string(), cloud.base(), "bench-session"});
                failed = failed || !run.ok;
                peaks.ours_added.push_back(run.peak_mb - run.baseline_mb);
                return run.seconds * 1000;
            },
            "zip_zstd_argon2",
            [&] {
                fs::remove_all(work);
                fs::create_directories(work);
                auto run = tools({"cd " + quoted(dir) + " && zip -6 -r -q " + quoted(zip) + " velmora.db vector_store",
                                  "zstd -3 -q " + quoted(zip) + " -o " + quoted(work / "library.zip.zst"),
                                  std::string(self_path) + " --child derive"});
                failed = failed || !run.ok;
                peaks.tools.push_back(run.peak_mb);
                return run.seconds * 1000;
            });
        if (failed || cloud.uploads().empty()) {
            state.SkipWithError("cloud_backup or a tool failed");
            return;
        }
        std::ofstream(bench_root() / ("uploaded-" + std::to_string(megabytes) + ".enc"), std::ios::binary)
            << cloud.uploads().back();
        state.SetIterationTime(medians.work_ms / 1000);
        peaks.report(state, library_megabytes(dir));
    }
}
BENCHMARK(BM_CloudBackup)->Arg(40)->Arg(215)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_RestoreBackup(benchmark::State& state) {
    int megabytes = static_cast<int>(state.range(0));
    auto dir = library(megabytes);
    auto work = bench_root() / ("tools-" + std::to_string(megabytes));
    auto uploaded = bench_root() / ("uploaded-" + std::to_string(megabytes) + ".enc");
    double library_mb = library_megabytes(dir);
    for (auto _ : state) {
        // The backup benchmark of the same size leaves both sides' files.
        if (!fs::exists(uploaded) || !fs::exists(work / "library.zip.zst")) {
            state.SkipWithError("run the backup benchmark of this size first");
            return;
        }
        Peaks peaks;
        bool failed = false;
        auto medians = velmora::bench::side_by_side_timed(
            state, rounds, "restore_backup",
            [&] {
                fs::remove_all(dir / "restore-staging");
                auto run = run_child({self_path, "--child", "restore", dir.string(), uploaded.string()});
                failed = failed || !run.ok;
                peaks.ours_added.push_back(run.peak_mb - run.baseline_mb);
                return run.seconds * 1000;
            },
            "zstd_unzip",
            [&] {
                fs::remove_all(work / "out");
                auto run =
                    tools({"zstd -d -q -f " + quoted(work / "library.zip.zst") + " -o " + quoted(work / "restored.zip"),
                           "unzip -q -o " + quoted(work / "restored.zip") + " -d " + quoted(work / "out")});
                failed = failed || !run.ok;
                peaks.tools.push_back(run.peak_mb);
                return run.seconds * 1000;
            });
        fs::remove_all(dir / "restore-staging");
        if (failed) {
            state.SkipWithError("restore_backup or a tool failed");
            return;
        }
        state.SetIterationTime(medians.work_ms / 1000);
        peaks.report(state, library_mb);
    }
}
BENCHMARK(BM_RestoreBackup)->Arg(40)->Arg(215)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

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
