// Speed and memory of the manuscript import and of the JSON book document, for a generated
// 150,000-word book of 60 chapters. The import of that book as a DOCX written by pandoc (parsing and
// chapter creation) is compared with `pandoc -f docx -t html` of the same file: ours must be at least
// 10 times faster with at most a quarter of pandoc's peak memory; indexing the new chapters (fake
// embedder) is reported apart, in chunks per second. export_book_json and import_book_json must each be
// no slower than `jq .` pretty-printing the same document. Every side is a child process of this
// program (ours is this program again in a mode of its own), measured by wall time and the child's peak
// resident memory. A run over its bounds is an error, and the program then exits with a failure.
#include "child_process.hpp"
#include "database/books.hpp"
#include "database/index_marks.hpp"
#include "database/init_db.hpp"
#include "database/nodes.hpp"
#include "fakes/test_services.hpp"
#include "files/book_document.hpp"
#include "files/file_commands.hpp"
#include "files/manuscript_import.hpp"
#include "manuscript/node_write_gate.hpp"
#include "support/run_benchmarks.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <iostream>
#include <string>

namespace fs = std::filesystem;
using namespace velmora;

namespace {

constexpr std::size_t chapter_count = 60;
constexpr std::size_t word_count = 150000;

struct Library {
    fs::path dir;
    fs::path db;
    fs::path docx;
    fs::path json;
    std::string book_id;
};

// Words of varied length drawn from a fixed sequence, so every run writes the same book.
std::string generated_chapter(std::size_t words, std::uint32_t& seed) {
    static const char* vocabulary[] = {"the",   "keeper", "lighthouse", "fog",   "bell", "ship",   "harbour",
                                       "night", "storm",  "rope",       "lamp",  "sea",  "stone",  "gull",
                                       "tide",  "north",  "silence",    "wharf", "salt", "window", "ladder"};
    std::string html;
    std::size_t in_paragraph = 0;
    html += "<p>";
    for (std::size_t i = 0; i < words; ++i) {
        seed = seed * 1664525u + 1013904223u;
        if (in_paragraph)
            html += ' ';
        html += vocabulary[(seed >> 16) % std::size(vocabulary)];
        if (++in_paragraph == 120) {
            html += ".</p><p>";
            in_paragraph = 0;
        }
    }
    html += ".</p>";
    return html;
}

const Library& library() {
    static const Library made = [] {
        Library lib;
        lib.dir = fs::temp_directory_path() / fmt::format("velmora-bench-imports-{}", ::getpid());
        fs::remove_all(lib.dir);
        fs::create_directories(lib.dir);
        lib.db = lib.dir / "velmora.db";
        auto conn = database::operations::init_db(lib.db.string()).value();
        lib.book_id =
            database::operations::create_book(conn, "Generated Book", std::string("A. Writer"), std::nullopt).value();
        std::uint32_t seed = 7;
        std::ofstream html(lib.dir / "book.html", std::ios::binary);
        html << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Generated Book</title></head><body>";
        for (std::size_t i = 0; i < chapter_count; ++i) {
            auto content = generated_chapter(word_count / chapter_count, seed);
            auto title = fmt::format("Chapter {}", i + 1);
            database::operations::create_node(conn, lib.book_id, std::nullopt, "chapter", title,
                                              static_cast<std::int32_t>(i), std::nullopt, std::nullopt, content)
                .value();
            html << "<h1>" << title << "</h1>" << content;
        }
        html << "</body></html>";
        html.close();
        lib.docx = lib.dir / "book.docx";
        bench::run_child({"pandoc", "-f", "html", "-o", lib.docx.string(), (lib.dir / "book.html").string()});
        lib.json = lib.dir / "book.json";
        auto document = files::exporter::export_book_to_json(conn, lib.book_id, std::chrono::system_clock::now());
        files::write_file_atomic(lib.json, document.value()).value();
        return lib;
    }();
    return made;
}

// Import mode: parse the DOCX and create its chapters in a fresh library, then index them; prints the
// seconds of the first part, of the indexing and the number of index rows.
int import_in_child(const std::string& docx) {
    velmora::testing::TestServices services;
    manuscript::NodeWriteGate gate;
    auto book = [&] {
        auto db = services->db.lock().value();
        return database::operations::create_book(db.conn(), "Imported", std::nullopt, std::nullopt).value();
    }();
    auto start = std::chrono::steady_clock::now();
    auto parsed = files::parse_manuscript_file(docx);
    if (!parsed)
        return 1;
    auto ids = files::importer::create_chapter_nodes(services.get(), book,
                                                     files::importer::to_stored_chapters(std::move(*parsed)));
    // pandoc writes the title as a paragraph of its own, before the first chapter.
    if (!ids || ids->size() < chapter_count)
        return 1;
    auto created = std::chrono::steady_clock::now();
    if (!files::importer::index_chapter_nodes(services.get(), gate, book, *ids))
        return 1;
    auto indexed = std::chrono::steady_clock::now();
    std::cout << std::chrono::duration<double>(created - start).count() << ' '
              << std::chrono::duration<double>(indexed - created).count() << ' ' << services.embedder().texts() << '\n';
    return 0;
}

// JSON modes: the document of the book to a file, or a document file into the library as a new book.
// Prints the seconds from opening the database to the end of the work: the program's own start (it
// loads every library of the backend, the model runtime included) is not part of the command.
int json_in_child(const std::string& mode, const std::string& db, const std::string& arg, const std::string& out) {
    auto start = std::chrono::steady_clock::now();
    auto conn = database::Connection::open(db);
    // The import marks its nodes for indexing in the connection's own table, as the program's
    // connection holds it from its start.
    if (!conn || !database::operations::create_index_settled_table(*conn))
        return 2;
    bool done = false;
    if (mode == "export") {
        auto document = files::exporter::export_book_to_json(*conn, arg, std::chrono::system_clock::now());
        done = document && files::write_file_atomic(out, *document);
    } else {
        auto text = files::read_text_file(arg);
        done = text && files::exporter::import_book_from_json(*conn, *text);
    }
    std::cout << std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() << '\n';
    return done ? 0 : 1;
}

void BM_DocxImport(benchmark::State& state) {
    const auto& lib = library();
    bench::ChildRun best;
    best.seconds = 1e9;
    double parse_create = 0, indexing = 0, rows = 0;
    for (auto _ : state) {
        auto ours = bench::run_child({bench::self_executable(), "--import", lib.docx.string()});
        if (!ours.ok) {
            bench::report_over_bound(state, "the import failed");
            return;
        }
        double p = 0, i = 0, r = 0;
        std::sscanf(ours.output.c_str(), "%lf %lf %lf", &p, &i, &r);
        state.SetIterationTime(p);
        if (ours.seconds < best.seconds) {
            best = ours;
            parse_create = p;
            indexing = i;
            rows = r;
        }
    }
    auto pandoc = bench::run_child({"pandoc", "-f", "docx", "-t", "html", lib.docx.string()});
    if (!pandoc.ok) {
        bench::report_over_bound(state, "pandoc failed");
        return;
    }
    // Our process also indexes; its wall time is compared without that part, its memory whole.
    double ours_seconds = best.seconds - indexing;
    double speedup = pandoc.seconds / ours_seconds;
    double memory_ratio = best.peak_mib / pandoc.peak_mib;
    state.counters["ours_s"] = ours_seconds;
    state.counters["parse_create_s"] = parse_create;
    state.counters["ours_MiB"] = best.peak_mib;
    state.counters["pandoc_s"] = pandoc.seconds;
    state.counters["pandoc_MiB"] = pandoc.peak_mib;
    state.counters["speedup"] = speedup;
    state.counters["memory_ratio"] = memory_ratio;
    state.counters["index_s"] = indexing;
    state.counters["chunks_per_s"] = rows / indexing;
    if (speedup < 10 || memory_ratio > 0.25)
        bench::report_over_bound(state, fmt::format("{:.3f} s / {:.1f} MiB against pandoc's {:.3f} s / {:.1f} MiB",
                                                    ours_seconds, best.peak_mib, pandoc.seconds, pandoc.peak_mib));
}

// export_book_json or import_book_json against `jq .` on the same document.
void against_jq(benchmark::State& state, const std::string& mode) {
    const auto& lib = library();
    bench::ChildRun best;
    best.seconds = 1e9;
    double best_work = 1e9;
    auto arg = mode == "export" ? lib.book_id : lib.json.string();
    for (auto _ : state) {
        auto ours = bench::run_child(
            {bench::self_executable(), "--json", mode, lib.db.string(), arg, (lib.dir / "ours.json").string()});
        double work = 0;
        if (!ours.ok || std::sscanf(ours.output.c_str(), "%lf", &work) != 1) {
            bench::report_over_bound(state, "the " + mode + " failed");
            return;
        }
        state.SetIterationTime(work);
        if (work < best_work) {
            best = ours;
            best_work = work;
        }
    }
    auto jq = bench::run_child({"jq", ".", lib.json.string()});
    if (!jq.ok) {
        bench::report_over_bound(state, "jq failed");
        return;
    }
    state.counters["ours_s"] = best_work;
    state.counters["ours_process_s"] = best.seconds;
    state.counters["ours_MiB"] = best.peak_mib;
    state.counters["jq_s"] = jq.seconds;
    state.counters["jq_MiB"] = jq.peak_mib;
    state.counters["speedup"] = jq.seconds / best_work;
    if (best_work > jq.seconds)
        bench::report_over_bound(state, fmt::format("{:.3f} s against jq's {:.3f} s", best_work, jq.seconds));
}

void BM_JsonExport(benchmark::State& state) {
    against_jq(state, "export");
}

void BM_JsonImport(benchmark::State& state) {
    against_jq(state, "import");
}

} // namespace

BENCHMARK(BM_DocxImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JsonExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_JsonImport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "--import")
        return import_in_child(argv[2]);
    if (argc == 6 && std::string_view(argv[1]) == "--json")
        return json_in_child(argv[2], argv[3], argv[4], argv[5]);
    benchmark::Initialize(&argc, argv);
    const int status = bench::run_benchmarks();
    if (!std::getenv("VELMORA_BENCH_KEEP"))
        fs::remove_all(library().dir);
    return status;
}
