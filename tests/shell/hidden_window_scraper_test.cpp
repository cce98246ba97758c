// The research's hidden windows with real WebKit views on loopback pages: a page its script renders, the
// hostile page, and the ways a report can go wrong. Needs a display: the suite runs under a virtual one
// (ctest's shell_hidden_windows) and skips where there is none. All calls run at once, as a research run
// makes them, so the whole suite takes about the 15 seconds of the page that never reports.
#include "shell/hidden_window_scraper.hpp"
#include "shell/main_loop_queue.hpp"
#include "shell/scraper_scripts.hpp"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <httplib.h>
#include <map>
#include <set>
#include <sstream>
#include <thread>

using namespace velmora;
using namespace velmora::shell;

namespace {

std::string words(int count) {
    std::string out;
    for (int i = 0; i < count; ++i)
        out += (i ? " word" : "word") + std::to_string(i);
    return out;
}

// A report of the page's own, sent after the window's listeners are in place (they follow the 500 ms
// pause) and before the extraction script's (2 s after it).
std::string reports_at_1200_ms(const std::string& emits) {
    return "<html><head><title>Own</title></head><body><p>page text</p><script>setTimeout(() => { const e = "
           "window.__VELMORA_SCRAPER__.event; " +
           emits + " }, 1200);</script></body></html>";
}

const std::map<std::string, std::string> pages = {
    {"/rendered", "<html><head><title>Rendered</title></head><body><div id='text'></div><script>setTimeout(() => "
                  "{ document.getElementById('text').textContent = '" +
                      words(300) + "'; }, 300);</script></body></html>"},
    {"/untitled", "<html><body><p>plain text</p></body></html>"},
    {"/hostile", R"(<html><head><title>Hostile</title></head><body><script>
        const seen = [];
        seen.push('bridge:' + typeof window.__VELMORA_BRIDGE__);
        const handlers = (window.webkit && window.webkit.messageHandlers) || {};
        seen.push('command-handler:' + typeof handlers.velmora);
        try { handlers.velmoraScraper.postMessage({ event: 'ai-stream-token', payload: 'x' }); } catch (e) {}
        try { handlers.velmoraScraper.postMessage('scraping-done'); } catch (e) {}
        try { window.__VELMORA_SCRAPER__ = null; } catch (e) {}
        try { window.__VELMORA_SCRAPER__.event.emit = () => {}; } catch (e) {}
        seen.push('opened:' + (window.open('/untitled') ? 'yes' : 'no'));
        fetch('velmora://localhost/index.html')
            .then(() => seen.push('fetch:ok'), () => seen.push('fetch:failed'))
            .finally(() => { document.body.textContent = seen.join(' '); });
        location.href = 'file:///etc/hostname';
        </script></body></html>)"},
    {"/twice", reports_at_1200_ms("e.emit('scraping-done', { title: 'First', content: 'first report', success: true "
                                  "}); e.emit('scraping-done', { title: 'Second', content: 'second report', "
                                  "success: true });")},
    {"/error-then-done", reports_at_1200_ms("e.emit('scraping-error', { error: 'boom' }); e.emit('scraping-done', "
                                            "{ title: 'T', content: 'late', success: true });")},
    {"/no-content", reports_at_1200_ms("e.emit('scraping-done', { title: 'T', success: true });")},
    {"/body-throws", "<html><head><title>T</title></head><body><script>Object.defineProperty(document, 'body', { "
                     "get() { throw new Error('no body'); } });</script></body></html>"},
    // Requests of the page's own for addresses outside content may not reach.
    {"/fetches-link-local",
     "<html><head><title>T</title></head><body><p>text</p><script>"
     "fetch('http://169.254.169.254/latest/meta-data/').catch(() => {});</script></body></html>"},
    {"/pictures-private", "<html><head><title>T</title></head><body><p>text</p>"
                          "<img src='http://[::ffff:192.168.0.1]/a.png'></body></html>"},
    {"/frames-private", "<html><head><title>T</title></head><body><p>text</p>"
                        "<iframe src='http://10.1.2.3/admin'></iframe></body></html>"},
    // The extraction script's timer never fires: no report at all.
    {"/silent", "<html><head><title>T</title></head><body><p>text</p><script>window.setTimeout = () => 0;</script>"
                "</body></html>"},
};

struct HiddenWindows : ::testing::Test {
    void SetUp() override {
        if (!gtk_init_check(nullptr, nullptr))
            GTEST_SKIP() << "no display";
        for (const auto& [path, body] : pages)
            server.Get(path, [body](const httplib::Request&, httplib::Response& res) {
                res.set_content(body, "text/html; charset=utf-8");
            });
        server.Get("/to-private",
                   [](const httplib::Request&, httplib::Response& res) { res.set_redirect("http://10.0.0.7/router"); });
        port = server.bind_to_any_port("127.0.0.1");
        listening = std::thread([this] { server.listen_after_bind(); });
        // A stop before the server runs would leave it listening for ever.
        while (!server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    void TearDown() override {
        if (listening.joinable()) {
            server.stop();
            listening.join();
        }
    }

    std::string url(const std::string& path) { return "http://127.0.0.1:" + std::to_string(port) + path; }

    static std::set<std::string> scraper_windows() {
        auto labels = HiddenWindowScraper::open_windows();
        return {labels.begin(), labels.end()};
    }

    struct Outcome {
        Result<research::ScrapedContent> result;
        double seconds;
    };

    // Scrapes every address at once, each from a thread of its own, while the main loop runs here.
    std::map<std::string, Outcome> scrape_all(const std::vector<std::string>& paths) {
        std::map<std::string, std::future<Outcome>> running;
        for (const auto& path : paths)
            running.emplace(path, std::async(std::launch::async, [this, target = url(path)] {
                                auto start = std::chrono::steady_clock::now();
                                auto result = scraper.scrape(target);
                                std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                                return Outcome{std::move(result), took.count()};
                            }));
        std::map<std::string, Outcome> done;
        while (done.size() < running.size()) {
            g_main_context_iteration(nullptr, FALSE);
            for (const auto& label : scraper_windows())
                labels_seen.insert(label);
            for (auto& [path, future] : running)
                if (!done.contains(path) && future.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready)
                    done.emplace(path, future.get());
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done;
    }

    httplib::Server server;
    int port = 0;
    std::thread listening;
    MainLoopQueue main_loop;
    // The pages are served from loopback.
    HiddenWindowScraper scraper{main_loop, http::Reach::PublicOrLoopback};
    std::set<std::string> labels_seen;
};

std::string error_of(const Result<research::ScrapedContent>& result) {
    return result ? std::string("(succeeded: ") + result->content + ")" : result.error().message;
}

} // namespace

TEST_F(HiddenWindows, PagesAndTheirReportsEachEndAsTheirFirstReportSays) {
    // The first window of a process starts the web context's processes; on a busy machine that alone can
    // take seconds, which the calls measured below should not share.
    auto first = scrape_all({"/untitled"});
    ASSERT_TRUE(first.at("/untitled").result) << first.at("/untitled").result.error().message;
    labels_seen.clear();

    auto outcomes = scrape_all(
        {"/rendered", "/untitled", "/hostile", "/twice", "/error-then-done", "/no-content", "/body-throws", "/silent"});

    auto& rendered = outcomes.at("/rendered").result;
    ASSERT_TRUE(rendered) << rendered.error().message << " after " << outcomes.at("/rendered").seconds << " s";
    EXPECT_EQ(rendered->url, url("/rendered"));
    EXPECT_EQ(rendered->title, "Rendered");
    EXPECT_EQ(rendered->content, words(300));
    EXPECT_TRUE(rendered->success);

    auto& untitled = outcomes.at("/untitled").result;
    ASSERT_TRUE(untitled) << untitled.error().message << " after " << outcomes.at("/untitled").seconds << " s";
    EXPECT_EQ(untitled->title, "Untitled");
    EXPECT_EQ(untitled->content, "plain text");

    // Nothing of the program is within the hostile page's reach, it stays where it was, and what it
    // posts itself is dropped: the one report is the extraction script's.
    auto& hostile = outcomes.at("/hostile").result;
    ASSERT_TRUE(hostile) << hostile.error().message << " after " << outcomes.at("/hostile").seconds << " s";
    EXPECT_EQ(hostile->title, "Hostile");
    EXPECT_EQ(hostile->content, "bridge:undefined command-handler:undefined opened:no fetch:failed");

    auto& twice = outcomes.at("/twice").result;
    ASSERT_TRUE(twice) << twice.error().message << " after " << outcomes.at("/twice").seconds << " s";
    EXPECT_EQ(twice->title, "First");
    EXPECT_EQ(twice->content, "first report");

    EXPECT_EQ(error_of(outcomes.at("/error-then-done").result), R"(Scraping failed: {"error":"boom"})");
    EXPECT_EQ(error_of(outcomes.at("/body-throws").result), R"(Scraping failed: {"error":"Error: no body"})");

    // A report that does not read ends the call when it comes, not at the end of the wait.
    EXPECT_EQ(error_of(outcomes.at("/no-content").result), "Channel receive error");
    EXPECT_LT(outcomes.at("/no-content").seconds, outcomes.at("/silent").seconds);

    EXPECT_EQ(error_of(outcomes.at("/silent").result), "Scraping timeout after 15 seconds for URL: " + url("/silent"));
    EXPECT_GE(outcomes.at("/silent").seconds, 15);

    // One window per call, each under its own label, and none left afterwards.
    EXPECT_EQ(labels_seen.size(), 8u);
    for (const auto& label : labels_seen)
        EXPECT_EQ(label.size(), std::string("scraper-").size() + 36) << label;
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(scraper_windows().empty());
}

TEST_F(HiddenWindows, OnlyAbsoluteWebAddressesOpenAWindow) {
    auto relative = scraper.scrape("example.com/page");
    ASSERT_FALSE(relative);
    // The page fetch's parser and words: "Invalid URL: Bad scheme" there, the bare text here.
    EXPECT_EQ(relative.error().message, "Bad scheme");
    auto file = scraper.scrape("file:///etc/hostname");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "only http and https pages are fetched");
    EXPECT_TRUE(scraper_windows().empty());
}

// A page on this machine opens no window at all; a page that goes or reaches for a link-local or private
// address, by a redirect, a fetch, a picture or a frame, ends with the refusal as its error.
TEST_F(HiddenWindows, PagesThatReachForPrivateAddressesAreRefused) {
    const std::string refused = " is an address of this machine or of a private network, which outside content "
                                "may not reach";
    HiddenWindowScraper public_only(main_loop);
    for (auto target : {url("/untitled"), "http://localhost:" + std::to_string(port) + "/untitled"}) {
        auto loopback = public_only.scrape(target);
        ASSERT_FALSE(loopback) << target;
        EXPECT_TRUE(loopback.error().message.ends_with(refused)) << loopback.error().message;
    }
    EXPECT_TRUE(scraper_windows().empty());

    auto outcomes = scrape_all({"/to-private", "/fetches-link-local", "/pictures-private", "/frames-private"});
    EXPECT_EQ(error_of(outcomes.at("/to-private").result), "10.0.0.7" + refused);
    EXPECT_EQ(error_of(outcomes.at("/fetches-link-local").result), "169.254.169.254" + refused);
    EXPECT_EQ(error_of(outcomes.at("/pictures-private").result), "::ffff:c0a8:1" + refused);
    EXPECT_EQ(error_of(outcomes.at("/frames-private").result), "10.1.2.3" + refused);
    g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(scraper_windows().empty());
}

TEST(HiddenWindowScripts, ExtractionScriptLinesAreTheProgramsOwn) {
    const std::vector<std::string> expected = {
        "",
        "setTimeout(() => {",
        "try {",
        "// Get the main content, filtering out scripts and styles",
        "const clonedDoc = document.cloneNode(true);",
        "const scripts = clonedDoc.querySelectorAll('script, style, noscript');",
        "scripts.forEach(el => el.remove());",
        "",
        "window.__VELMORA_SCRAPER__.event.emit('scraping-done', {",
        "title: document.title || 'Untitled',",
        "content: document.body.innerText || clonedDoc.textContent || '',",
        "success: true",
        "});",
        "} catch (error) {",
        "window.__VELMORA_SCRAPER__.event.emit('scraping-error', {",
        "error: error.toString()",
        "});",
        "}",
        "}, 2000); // Wait 2s for JS to render",
    };
    std::string script = scraper_extraction_script;
    ASSERT_TRUE(script.starts_with("\n"));
    ASSERT_TRUE(script.ends_with("\n    "));
    std::istringstream lines(script.substr(0, script.size() - 4));
    std::vector<std::string> found;
    for (std::string line; std::getline(lines, line);) {
        auto indent = line.find_first_not_of(' ');
        if (indent != std::string::npos)
            EXPECT_TRUE(indent >= 8 && indent <= 20) << line;
        found.push_back(indent == std::string::npos ? "" : line.substr(indent));
    }
    EXPECT_EQ(found, expected);
}
