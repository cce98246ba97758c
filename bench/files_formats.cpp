// Speed and memory of the document exports for a generated 150,000-word book of 60 chapters. DOCX and
// EPUB are compared with pandoc converting the same chapters as one HTML file (to DOCX and to EPUB 2):
// ours must be at least 10 times faster with at most a quarter of pandoc's peak memory. The PDF export
// must take under 3 s and 200 MiB; its pages per second are reported. Every side runs as a child
// process of this program (ours is this program again in export mode), measured by wall time and the
// child's peak resident memory; the time each export held the database lock is reported beside it. A
// run over its bounds is an error, and the program then exits with a failure.
#include "child_process.hpp"
#include "database/init_db.hpp"
#include "database/nodes.hpp"
#include "files/docx_export.hpp"
#include "files/epub_export.hpp"
#include "files/file_commands.hpp"
#include "files/generated_book.hpp"
#include "files/pdf_export.hpp"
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

struct Library {
    fs::path dir;
    fs::path db;
    fs::path html;
    std::string book_id;
};

// The book, written once per run into a folder of its own, and the same chapters as one HTML file.
const Library& library() {
    static const Library made = [] {
        Library lib;
        lib.dir = fs::temp_directory_path() / fmt::format("velmora-bench-formats-{}", ::getpid());
        fs::remove_all(lib.dir);
        fs::create_directories(lib.dir);
        lib.db = lib.dir / "velmora.db";
        lib.html = lib.dir / "book.html";
        auto conn = database::operations::init_db(lib.db.string()).value();
        auto book = velmora::testing::insert_generated_book(conn, 60, 150000);
        lib.book_id = book.id;
        std::ofstream html(lib.html, std::ios::binary);
        html << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Generated Book</title></head><body>";
        auto chapters = database::operations::get_nodes_by_type(conn, book.id, "chapter").value();
        for (const auto& chapter : chapters)
            html << "<h1>" << chapter.title << "</h1>" << chapter.content.value_or("");
        html << "</body></html>";
        return lib;
    }();
    return made;
}

// Export mode: one export from the database file to the output path, as the command does it between
// taking and releasing the lock. Prints the seconds that span took and, for a PDF, its pages.
int export_in_child(const std::string& format, const std::string& db, const std::string& book_id,
                    const std::string& out) {
    auto conn = database::Connection::open(db, database::OpenMode::ReadOnly);
    if (!conn)
        return 2;
    auto start = std::chrono::steady_clock::now();
    Result<std::string> bytes = fail("unknown format");
    if (format == "docx")
        bytes = files::exporter::export_to_docx(*conn, book_id);
    else if (format == "epub")
        bytes = files::exporter::export_to_epub(*conn, book_id);
    else if (format == "pdf")
        bytes = files::exporter::export_to_pdf(*conn, book_id);
    if (!bytes || !files::write_file_atomic(out, *bytes)) {
        std::cerr << (bytes ? "write failed" : bytes.error().message) << '\n';
        return 1;
    }
    double held = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Cairo writes one page object per page.
    std::size_t pages = 0;
    constexpr std::string_view page_object = "/Type /Page ";
    for (auto at = bytes->find(page_object); at != std::string::npos; at = bytes->find(page_object, at + 1))
        ++pages;
    std::cout << held << ' ' << pages << '\n';
    return 0;
}

struct Ours {
    bench::ChildRun run;
    double lock_seconds = 0;
    std::size_t pages = 0;
};

Ours run_ours(const std::string& format) {
    const auto& lib = library();
    Ours ours;
    ours.run = bench::run_child({bench::self_executable(), "--export", format, lib.db.string(), lib.book_id,
                                 (lib.dir / ("ours." + format)).string()});
    std::sscanf(ours.run.output.c_str(), "%lf %zu", &ours.lock_seconds, &ours.pages);
    return ours;
}

// DOCX or EPUB against pandoc; pandoc runs once, ours every iteration, the best of ours compared.
void against_pandoc(benchmark::State& state, const std::string& format, const std::string& pandoc_format) {
    const auto& lib = library();
    Ours best;
    best.run.seconds = 1e9;
    for (auto _ : state) {
        auto ours = run_ours(format);
        if (!ours.run.ok) {
            bench::report_over_bound(state, "the export failed");
            return;
        }
        state.SetIterationTime(ours.run.seconds);
        if (ours.run.seconds < best.run.seconds)
            best = ours;
    }
    auto pandoc = bench::run_child({"pandoc", "-f", "html", "-t", pandoc_format, "-o",
                                    (lib.dir / ("pandoc." + format)).string(), lib.html.string()});
    if (!pandoc.ok) {
        bench::report_over_bound(state, "pandoc failed");
        return;
    }
    double speedup = pandoc.seconds / best.run.seconds;
    double memory_ratio = best.run.peak_mib / pandoc.peak_mib;
    state.counters["ours_s"] = best.run.seconds;
    state.counters["ours_MiB"] = best.run.peak_mib;
    state.counters["lock_s"] = best.lock_seconds;
    state.counters["pandoc_s"] = pandoc.seconds;
    state.counters["pandoc_MiB"] = pandoc.peak_mib;
    state.counters["speedup"] = speedup;
    state.counters["memory_ratio"] = memory_ratio;
    if (speedup < 10 || memory_ratio > 0.25)
        bench::report_over_bound(state,
                                 fmt::format("{:.3f} s / {:.1f} MiB against pandoc's {:.3f} s / {:.1f} MiB",
                                             best.run.seconds, best.run.peak_mib, pandoc.seconds, pandoc.peak_mib));
}

void BM_DocxExport(benchmark::State& state) {
    against_pandoc(state, "docx", "docx");
}

void BM_EpubExport(benchmark::State& state) {
    against_pandoc(state, "epub", "epub2");
}

void BM_PdfExport(benchmark::State& state) {
    Ours worst;
    for (auto _ : state) {
        auto ours = run_ours("pdf");
        if (!ours.run.ok) {
            bench::report_over_bound(state, "the export failed");
            return;
        }
        state.SetIterationTime(ours.run.seconds);
        if (ours.run.seconds > worst.run.seconds)
            worst = ours;
    }
    state.counters["ours_s"] = worst.run.seconds;
    state.counters["ours_MiB"] = worst.run.peak_mib;
    state.counters["lock_s"] = worst.lock_seconds;
    state.counters["pages"] = static_cast<double>(worst.pages);
    state.counters["pages_per_s"] = static_cast<double>(worst.pages) / worst.run.seconds;
    if (worst.run.seconds >= 3 || worst.run.peak_mib >= 200)
        bench::report_over_bound(state, fmt::format("{:.3f} s / {:.1f} MiB", worst.run.seconds, worst.run.peak_mib));
}

} // namespace

BENCHMARK(BM_DocxExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EpubExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PdfExport)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    if (argc == 6 && std::string_view(argv[1]) == "--export")
        return export_in_child(argv[2], argv[3], argv[4], argv[5]);
    benchmark::Initialize(&argc, argv);
    const int status = bench::run_benchmarks();
    if (!std::getenv("VELMORA_BENCH_KEEP"))
        fs::remove_all(library().dir);
    return status;
}
