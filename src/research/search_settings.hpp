// Where the web search goes when the cloud search is not used: the search engine's HTML page, and the
// domains whose links on it are never results (the engine's own, ads). Build-time settings; tests point
// the base at a loopback fake. Beside them, how long a run waits for its pages.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace velmora::research {

struct SearchSettings {
    std::string html_base;                    // scheme, host and port; the page is "{html_base}/html/?q=…"
    std::vector<std::string> blocked_domains; // a result URL holding one of these is dropped
    // A result page's whole research (its fetch, a hidden window, the summary) and a run's pages together
    // are waited for this long at most: a page that trickles cannot hold the run, and the sources that
    // finished in time are used.
    std::chrono::milliseconds page_deadline{std::chrono::seconds(90)};
    std::chrono::milliseconds run_deadline{std::chrono::seconds(180)};

    static SearchSettings defaults();
};

} // namespace velmora::research
