// Where the web search goes when the cloud search is not used: the search engine's HTML page, and the
// domains whose links on it are never results (the engine's own, ads). Build-time settings; tests point
// the base at a loopback fake.
#pragma once

#include <string>
#include <vector>

namespace velmora::research {

struct SearchSettings {
    std::string html_base;                    // scheme, host and port; the page is "{html_base}/html/?q=…"
    std::vector<std::string> blocked_domains; // a result URL holding one of these is dropped

    static SearchSettings defaults();
};

} // namespace velmora::research
