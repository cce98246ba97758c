/*
 * Writes research sources as compact JSON by appending to one string: the array writer adds the
 * brackets and commas and passes its buffer to the object writer.
 */
#include "research/research_source.hpp"

#include "common/json.hpp"

namespace velmora::research {

void write_research_source(std::string& out, const ResearchSource& source) {
    out += R"({"url":)";
    json::write_string(out, source.url);
    out += R"(,"title":)";
    json::write_string(out, source.title);
    out += R"(,"raw_content":)";
    json::write_string(out, source.raw_content);
    out += R"(,"summary":)";
    json::write_string(out, source.summary);
    out += R"(,"is_quality":)";
    // The flag goes out as a bare JSON literal, without quotes.
    out += source.is_quality ? "true" : "false";
    out += R"(,"source_type":)";
    json::write_string(out, source.source_type);
    out += '}';
}

std::string research_sources_json(const std::vector<ResearchSource>& sources) {
    std::string out = "[";
    for (std::size_t index = 0; index < sources.size(); ++index) {
        // The comma precedes a source rather than following it, so no sources give [].
        if (index > 0)
            out += ',';
        write_research_source(out, sources[index]);
    }
    out += ']';
    return out;
}

} // namespace velmora::research
