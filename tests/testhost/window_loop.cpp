/*
 * Runs GTK's main loop on the calling thread while a caller-supplied function works on a second
 * one, so hidden windows can be scraped meanwhile. Work crosses to the GTK thread as closures
 * posted to a queue shared with the scraper. Without the Windows macro, starting just fails.
 */
#include "testhost/window_loop.hpp"

#ifdef VELMORA_TESTHOST_WINDOWS
#include "common/json.hpp"
#include "shell/hidden_window_scraper.hpp"
#include "shell/main_loop_queue.hpp"

#include <future>
#include <gtk/gtk.h>
#include <thread>
#endif

namespace velmora::testhost {

#ifdef VELMORA_TESTHOST_WINDOWS

namespace {

class GtkWindowLoop final : public WindowLoop {
public:
    explicit GtkWindowLoop(http::Reach reach) : m_scraper(m_main_loop, reach) {}
    research::WindowScraper& scraper() override { return m_scraper; }

    void run_while(const std::function<void()>& serve) override {
        std::thread serving([&] {
            serve();
            // Posted so that the quit runs inside the loop; without it gtk_main would not return
            // and the join would not be reached.
            m_main_loop.post([] { gtk_main_quit(); });
        });
        gtk_main();
        serving.join();
    }

    std::string open_windows_json() override {
        std::promise<std::string> listed;
        auto answer = listed.get_future();
        m_main_loop.post([&listed] {
            json::ordered labels = json::ordered::array();
            for (auto& label : shell::HiddenWindowScraper::open_windows())
                labels.push_back(label);
            listed.set_value(json::compact(labels));
        });
        // Blocks until the loop has run the closure, so call this from the serving thread during
        // run_while.
        return answer.get();
    }

private:
    // Declared before the scraper, which is constructed from it and destroyed first.
    shell::MainLoopQueue m_main_loop;
    shell::HiddenWindowScraper m_scraper;
};

} // namespace

Result<std::unique_ptr<WindowLoop>> WindowLoop::start(http::Reach reach) {
    // Unlike gtk_init, this returns false without a display instead of ending the process.
    if (!gtk_init_check(nullptr, nullptr))
        return fail("--scrape-windows needs a display");
    return std::unique_ptr<WindowLoop>(std::make_unique<GtkWindowLoop>(reach));
}

#else

Result<std::unique_ptr<WindowLoop>> WindowLoop::start(http::Reach) {
    return fail("--scrape-windows: this build has no desktop shell");
}

#endif

} // namespace velmora::testhost
