// Story context of a long book: gathering the continue-writing context with the full story text and
// rendering it, beside reading the same book's nodes with get_nodes in the same run, and the heap the
// whole prompt assembly needs at its peak compared with the prompt it makes.
//
// The book: 300 chapters and 200 scenes holding 3.3 MB of HTML, 40 characters with profiles, 100 timeline
// events and 20,000 indexed passages; the fake embedder stands in for the model.
#include "assistant/agent.hpp"
#include "assistant/context_builder.hpp"
#include "assistant/requests.hpp"
#include "common/uuid.hpp"
#include "database/books.hpp"
#include "database/nodes.hpp"
#include "database/profiles.hpp"
#include "database/timeline.hpp"
#include "fakes/fake_embedder.hpp"
#include "fakes/test_services.hpp"
#include "heap_counter.hpp"
#include "long_book.hpp"

#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <new>

using namespace velmora;
namespace ops = database::operations;

namespace {

const std::string text_before = [] {
    std::string text;
    while (text.size() < 20000)
        text += "She waited by the window while the weather turned, and the boat did not come. ";
    return text;
}();

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Each iteration reads the nodes with get_nodes, then gathers and renders the full context, so both figures
// come from the same moments of the same machine.
void BM_ContinueContextVsGetNodes(benchmark::State& state) {
    auto& book = long_book();
    auto& services = book.services();
    assistant::ContextBuilder builder(services);
    double nodes_ms = 0;
    double context_ms = 0;
    std::size_t rendered_bytes = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        {
            auto guard = *services.db.lock();
            auto nodes = ops::get_nodes(guard.conn(), book.book);
            benchmark::DoNotOptimize(nodes);
        }
        nodes_ms += ms_since(start);

        start = Clock::now();
        auto context = builder.build_for_continue_writing(book.book, book.current, text_before, "", "The boat left.",
                                                          assistant::StoryText::Included);
        if (!context) {
            state.SkipWithError(context.error().message.c_str());
            return;
        }
        const std::string rendered = builder.format_context(*context);
        context_ms += ms_since(start);
        rendered_bytes = rendered.size();
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["get_nodes_ms"] = nodes_ms / n;
    state.counters["context_ms"] = context_ms / n;
    state.counters["context_over_get_nodes"] = context_ms / nodes_ms;
    state.counters["rendered_MB"] = static_cast<double>(rendered_bytes) / 1e6;
}
BENCHMARK(BM_ContinueContextVsGetNodes)->Unit(benchmark::kMillisecond)->UseRealTime();

// A provider that keeps nothing: the prompt's size is what the agent hands over.
class MeasuringProvider final : public providers::LLMProvider {
public:
    mutable std::size_t prompt_bytes = 0;
    mutable std::int64_t peak_at_send = 0;
    Result<std::string> generate(providers::GenerationInput input, providers::GenerationSettings) const override {
        prompt_bytes = input.prompt.size();
        peak_at_send = peak_bytes.load();
        return std::string();
    }
    Result<std::unique_ptr<providers::TextStream>> stream_generate(providers::GenerationInput,
                                                                   providers::GenerationSettings) const override {
        return fail("not used");
    }
};

// The heap held at the peak between the start of gathering and the hand-over to the provider, above what was
// live before, compared with the prompt.
void BM_PromptAssemblyPeakHeap(benchmark::State& state) {
    auto& book = long_book();
    auto& services = book.services();
    auto provider = std::make_shared<MeasuringProvider>();
    const assistant::Agent agent{provider, assistant::AgentKind::Writer};
    double ratio = 0;
    for (auto _ : state) {
        assistant::ContextBuilder builder(services);
        const auto baseline = live_bytes.load();
        peak_bytes.store(baseline);
        auto context = builder.build_for_continue_writing(book.book, book.current, text_before, "", "The boat left.",
                                                          assistant::StoryText::Included);
        const auto after_build = peak_bytes.load();
        const auto live_after_build = live_bytes.load();
        peak_bytes.store(live_after_build);
        if (!context || !agent.generate(builder, *context, assistant::writing_request("", std::nullopt))) {
            state.SkipWithError("assembly failed");
            return;
        }
        ratio = static_cast<double>(std::max(after_build, provider->peak_at_send) - baseline) /
                static_cast<double>(provider->prompt_bytes);
        state.counters["gather_peak_over_prompt"] =
            static_cast<double>(after_build - baseline) / static_cast<double>(provider->prompt_bytes);
        state.counters["compose_peak_over_prompt"] =
            static_cast<double>(provider->peak_at_send - baseline) / static_cast<double>(provider->prompt_bytes);
        state.counters["context_over_prompt"] =
            static_cast<double>(live_after_build - baseline) / static_cast<double>(provider->prompt_bytes);
    }
    state.counters["prompt_MB"] = static_cast<double>(provider->prompt_bytes) / 1e6;
    state.counters["peak_over_prompt"] = ratio;
}
BENCHMARK(BM_PromptAssemblyPeakHeap)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
