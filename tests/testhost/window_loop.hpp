// `--scrape-windows`: the program's own hidden-window scraper for the research commands, which needs a
// display and a GTK main loop. The loop runs on the host's main thread while the server runs on another.
#pragma once

#include "common/http_client.hpp"
#include "common/result.hpp"
#include "research/window_scraper.hpp"

#include <functional>
#include <memory>
#include <string>

namespace velmora::testhost {

class WindowLoop {
public:
    // Fails when there is no display, or when this build has no desktop shell. The windows' pages may
    // reach what `reach` lets through.
    static Result<std::unique_ptr<WindowLoop>> start(http::Reach reach);
    virtual ~WindowLoop() = default;

    virtual research::WindowScraper& scraper() = 0;
    // Runs `serve` on a thread of its own and the main loop here, until `serve` returns.
    virtual void run_while(const std::function<void()>& serve) = 0;
    // The labels of the scraping windows open now, as a JSON array (asked of the main loop).
    virtual std::string open_windows_json() = 0;
};

} // namespace velmora::testhost
