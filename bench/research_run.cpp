// A research run's costs: the web phase over ten slow pages beside the sum of the same pages one after
// another; the article extractor and word count on a 1 MB page beside gumbo's own parse of it; and the
// peak memory of ten pages read at the 10 MiB body limit, beside one page.
#include "app/task_pool.hpp"
#include "cloud/api_client.hpp"
#include "cloud/auth_manager.hpp"
#include "common/html.hpp"
#include "common/json.hpp"
#include "fakes/fake_model_services.hpp"
#include "fakes/fake_research.hpp"
#include "fakes/test_services.hpp"
#include "providers/settings_access.hpp"
#include "research/article_extractor.hpp"
#include "research/page_scraper.hpp"
#include "research/research_task.hpp"
#include "research/web_search.hpp"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

long peak_rss_kb() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Ten result pages from the cloud search, each answered after 500 ms; the model answers at once.
void BM_WebPhaseOfTenSlowPages(benchmark::State& state) {
    testing::FakeWeb web;
    testing::FakeOllama ollama;
    testing::FakeCloud cloud;
    ollama.answer_by_marker();
    web.delay(std::chrono::milliseconds(500));
    cloud.search_reply(testing::FakeCloud::SearchReply::Ten, web.base());
    cloud.accept_token("bench");
    auto endpoints = testing::closed_endpoints();
    endpoints.cloud = cloud.base();
    testing::TestServices services{{.endpoints = endpoints}};
    services->auth->set_jwt("bench");
    services->allow_loopback_fetch = true; // the result pages are loopback fakes
    auto stored =
        providers::save_provider_settings(services->db, services->secrets, "Ollama",
                                          R"({"type":"Ollama","base_url":")" + ollama.base() + R"(","model":"m"})");
    if (!stored)
        state.SkipWithError(stored.error().message.c_str());
    app::TaskPool pool(2);
    double run_seconds = 0, pages_sum = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        // A book that is not there: the run goes on without its details, as for a deleted book.
        auto sources = research::run_research_task("harbour history", "00000000-0000-4000-8000-000000000000",
                                                   services.get(), pool);
        run_seconds = seconds_since(start);
        if (!sources || sources->size() != 10)
            state.SkipWithError("the run did not return ten sources");
        state.PauseTiming();
        pages_sum = 0;
        for (int index = 0; index < 10; ++index) {
            auto page_start = Clock::now();
            auto page = research::research_url(
                {web.base() + "/pages/article?n=" + std::to_string(index), 0, 1, "harbour history", std::nullopt},
                services.get());
            benchmark::DoNotOptimize(page);
            pages_sum += seconds_since(page_start);
        }
        state.ResumeTiming();
    }
    state.counters["run_s"] = run_seconds;
    state.counters["pages_one_by_one_s"] = pages_sum;
}
BENCHMARK(BM_WebPhaseOfTenSlowPages)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

std::string one_megabyte_page() {
    std::string page = "<html><head><title>Long</title><script>var x = 1;</script></head><body><nav><a href=/>Home</a>"
                       "<a href=/b>Blog</a></nav><article>";
    int paragraph = 0;
    while (page.size() < 1024 * 1024) {
        page += "<h2>Part " + std::to_string(paragraph) + "</h2><p>" + testing::numbered_words(120, "harbour") +
                " <a href=/x>link</a> <em>more</em> words.</p>";
        ++paragraph;
    }
    page += "</article><footer>Footer text</footer></body></html>";
    return page;
}

void BM_ArticleAndWordCountOneMegabyte(benchmark::State& state) {
    auto page = one_megabyte_page();
    for (auto _ : state) {
        auto article = research::extract_article(page);
        if (!article)
            state.SkipWithError(article.error().message.c_str());
        benchmark::DoNotOptimize(research::count_words(article->text));
    }
    state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_ArticleAndWordCountOneMegabyte)->Unit(benchmark::kMillisecond);

void BM_GumboParseOneMegabyte(benchmark::State& state) {
    auto page = one_megabyte_page();
    for (auto _ : state)
        benchmark::DoNotOptimize(html::Document::parse(page));
    state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_GumboParseOneMegabyte)->Unit(benchmark::kMillisecond);

// Pages of 50 MB (or 200 MB) each, read side by side: the body limit bounds what each holds, so the
// peak must not grow with the larger body. The process's peak carries over from case to case, so the
// 200 MB case's growth is what its larger bodies cost beyond the 50 MB case before it: none is the goal.
void BM_PeakMemoryAtTheBodyLimit(benchmark::State& state) {
    testing::FakeWeb web;
    const int pages = static_cast<int>(state.range(0));
    const std::string url = web.base() + "/pages/huge?mb=" + std::to_string(state.range(1));
    long before = peak_rss_kb();
    for (auto _ : state) {
        std::vector<std::thread> readers;
        for (int index = 0; index < pages; ++index)
            readers.emplace_back([&] {
                benchmark::DoNotOptimize(
                    research::try_http_scraping(url, std::chrono::seconds(60), http::Reach::PublicOrLoopback));
            });
        for (auto& reader : readers)
            reader.join();
    }
    state.counters["peak_rss_mb"] = peak_rss_kb() / 1024.0;
    state.counters["growth_mb"] = (peak_rss_kb() - before) / 1024.0;
}
BENCHMARK(BM_PeakMemoryAtTheBodyLimit)
    ->Args({1, 50})
    ->Args({10, 50})
    ->Args({10, 200})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace
