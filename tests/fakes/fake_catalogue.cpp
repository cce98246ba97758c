/*
 * Pairs names with functions that build the fakes, so listing the table or looking up a name
 * constructs no service; that happens when a row's make is called.
 */
#include "fakes/fake_catalogue.hpp"

#include "fakes/fake_model_services.hpp"
#include "fakes/fake_research.hpp"

#include <algorithm>

namespace velmora::testing {

namespace {

template<class Fake>
std::unique_ptr<FakeService> make() {
    return std::make_unique<Fake>();
}

constexpr FakeEntry catalogue[] = {
    {"ollama", make<FakeOllama>}, {"openai", make<FakeOpenAI>},    {"anthropic", make<FakeAnthropic>},
    {"gemini", make<FakeGemini>}, {"cloud", make<FakeCloud>},      {"search", make<FakeSearch>},
    {"web", make<FakeWeb>},       {"models", make<FakeModelList>},
};

} // namespace

std::span<const FakeEntry> fake_catalogue() {
    return catalogue;
}

const FakeEntry* find_fake(std::string_view name) {
    // The match is exact and case-sensitive. The returned pointer stays usable for the whole run,
    // since it points into the static table.
    auto it = std::ranges::find(catalogue, name, &FakeEntry::name);
    return it == std::end(catalogue) ? nullptr : &*it;
}

} // namespace velmora::testing
