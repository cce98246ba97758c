// A page rendered in a window nobody sees, for pages whose text only a script writes. The shell owns
// the production scraper, since its windows live on the GTK main loop; commands reach it through
// `Services::window_scraper` and tests hand in a scripted one.
#pragma once

#include "common/result.hpp"

#include <string>

namespace velmora::research {

struct ScrapedContent {
    std::string url;
    std::string title;
    std::string content;
    bool success = false;
};

class WindowScraper {
public:
    virtual ~WindowScraper() = default;
    // Loads `url` in a hidden window and reads its title and visible text. Blocks the calling thread (never
    // the main loop) until the page reports, fails, or its time runs out; the window is gone on return.
    virtual Result<ScrapedContent> scrape(const std::string& url) = 0;
};

} // namespace velmora::research
