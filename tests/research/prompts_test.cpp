/*
 * Compares the research prompt templates with golden text files in the source tree and checks how
 * many placeholders they hold.
 */
#include "assistant/prompts.hpp"
#include "common/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velmora::research {

namespace {

namespace prompts = assistant::prompts;

std::string golden(const std::string& name) {
    auto text = read_whole_file(std::filesystem::path(VELMORA_SOURCE_DIR) / "tests/research/golden" / (name + ".txt"));
    // EXPECT, because gtest's ASSERT macros return without a value and cannot be used in a
    // function that returns a string. A missing file is recorded as a failure, and the remaining
    // texts are still compared.
    EXPECT_TRUE(text.has_value()) << name;
    return text.value_or("");
}

// Written from the texts as the models must receive them, byte for byte (trailing spaces included).
TEST(ResearchPrompts, TemplatesAreWordForWord) {
    const std::pair<std::string, std::string_view> texts[] = {
        {"research_refinement", prompts::research_refinement},
        {"research_routing", prompts::research_routing},
        {"research_knowledge", prompts::research_knowledge},
        {"research_summary", prompts::research_summary},
        {"research_knowledge_system", prompts::research_knowledge_system},
    };
    for (auto& [name, text] : texts)
        EXPECT_EQ(std::string(text), golden(name)) << name;
    // A template edited together with its golden file would pass the comparison above; a changed
    // number of placeholders still fails here.
    EXPECT_EQ(prompts::placeholder_count(prompts::research_refinement), 2u);
    EXPECT_EQ(prompts::placeholder_count(prompts::research_routing), 1u);
    EXPECT_EQ(prompts::placeholder_count(prompts::research_knowledge), 2u);
    EXPECT_EQ(prompts::placeholder_count(prompts::research_summary), 2u);
}

} // namespace

} // namespace velmora::research
