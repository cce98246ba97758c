// The research's hidden windows: a page opened in a window nobody sees, left to render, then read by a
// small script of ours that reports the title and visible text back.
//
// Each call builds, on the main thread, a GtkOffscreenWindow labelled "scraper-{uuid}" (so the page lays
// out and innerText has text) with a web view in the scraper's own ephemeral web context: no asset scheme,
// no command bridge, no website data kept, navigation limited to http and https, no new windows, no
// downloads, no permissions, no dialogs. The only way back from the page is the report object
// (scraper_scripts.hpp), whose two events reach listeners of this call alone.
//
// A call's course, all on main-loop timers (no thread waits on the main loop):
//   build window ─500 ms─► listeners for "scraping-done", then "scraping-error", sharing one hand-over
//   slot; the extraction script evaluated as soon as the page's own document is in (a page slower than
//   the pause would otherwise get it in the blank document it replaces) ─► first report, a report that
//   does not read, a script that cannot be evaluated, or 15 s after the pause ─► listeners removed (done
//   first), window closed ─► the caller's answer.
// The slot holds the sending end of a one-shot channel: the first listener to run takes it, so the first
// report decides; a done report without its three members drops it unsent ("Channel receive error").
//
// The page is outside content: neither it nor what it loads may reach this machine, a link-local or a
// private address. The page's own address is checked (its name resolved) before any window is made;
// then every navigation of the page or its frames, redirects included, is decided only once its host is
// placed (a name is looked up without the main loop waiting), and a request of the page to such an
// address, for anything, ends the call with the refusal as its error, so nothing that came from there is
// read back.
#pragma once

#include "common/http_client.hpp"
#include "research/window_scraper.hpp"

#include <memory>
#include <string>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;

namespace velmora::shell {

class MainLoopQueue;

class HiddenWindowScraper final : public research::WindowScraper {
public:
    // `reach` is Public in the program; tests that serve pages from loopback let loopback through.
    explicit HiddenWindowScraper(MainLoopQueue& main_loop, http::Reach reach = http::Reach::Public)
        : m_main_loop(main_loop), m_reach(reach) {}
    ~HiddenWindowScraper() override;
    HiddenWindowScraper(const HiddenWindowScraper&) = delete;
    HiddenWindowScraper& operator=(const HiddenWindowScraper&) = delete;

    // Blocks the calling thread, which must not be the main loop's, until the call has ended and its
    // window is closed. Failures: the URL parser's text, "only http and https pages are fetched",
    // "Failed to create hidden window: {}", "Failed to inject script: {}", "Scraping failed: {}" (the error
    // report's JSON), "Channel receive error", "Scraping timeout after 15 seconds for URL: {}", and the
    // refusal of an address ("{address} is an address of this machine or of a private network, …").
    Result<research::ScrapedContent> scrape(const std::string& url) override;

    // The labels of the scraping windows open now (main thread only).
    static std::vector<std::string> open_windows();

    class Call; // one call's window, timers, listeners and slot; lives on the main thread

private:
    WebKitWebContext* context(); // main thread only

    MainLoopQueue& m_main_loop;
    http::Reach m_reach;
    WebKitWebContext* m_context = nullptr;
};

} // namespace velmora::shell
