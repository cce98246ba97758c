// One result of a research run: a page researched for the question, or the model's own answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora::research {

inline constexpr std::string_view knowledge_url = "llm://knowledge-base";
inline constexpr std::string_view source_type_knowledge = "llm_knowledge";
inline constexpr std::string_view source_type_web = "web";

struct ResearchSource {
    std::string url;
    std::string title;
    std::string raw_content;
    std::string summary;
    bool is_quality = false;
    std::string source_type;

    bool operator==(const ResearchSource&) const = default;
};

// {"url","title","raw_content","summary","is_quality","source_type"} in that order, every key present.
void write_research_source(std::string& out, const ResearchSource& source);
// A JSON array of the sources, in order.
std::string research_sources_json(const std::vector<ResearchSource>& sources);

} // namespace velmora::research
