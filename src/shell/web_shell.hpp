// The window and its web view: the web context with the persistent website data, the asset scheme,
// the bridge script and its message handler, the navigation policy, and the page side of events.
// Everything here runs on the main thread except emit(), which may be called from any thread.
#pragma once

#include "app/bridge.hpp"
#include "app/event_sink.hpp"
#include "shell/main_loop_queue.hpp"
#include "shell/shell_configuration.hpp"

#include <filesystem>
#include <memory>
#include <vector>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitAutomationSession WebKitAutomationSession;
typedef struct _GtkWidget GtkWidget;

namespace velmora::shell {

struct WebShellOptions {
    std::filesystem::path data_dir; // the website data (local storage) lives below it
    // Started by a WebDriver: allow automation and hand the driver the main view.
    bool automation = false;
    std::function<Result<void>(const std::string& url)> open_externally;
};

class WebShell final : public app::EventSink {
public:
    WebShell(const ShellConfiguration& configuration, MainLoopQueue& main_loop, WebShellOptions options);
    ~WebShell() override;
    WebShell(const WebShell&) = delete;
    WebShell& operator=(const WebShell&) = delete;

    // Calls from the pages go to this bridge; set before the window is shown.
    void set_bridge(app::Bridge* bridge) { m_bridge = bridge; }

    // Creates the configured window with its view, shows it and loads the entry page.
    void open_main_window();
    // Brings the main window to the front, where the desktop allows it.
    void present_main_window();

    void emit(std::string_view event, std::string payload_json) override;

    MainLoopQueue& main_loop() { return m_main_loop; }
    app::Bridge* bridge() { return m_bridge; }
    Result<void> open_externally(const std::string& url);

    struct ViewBinding; // a view and whether it is the main one; owned here

private:
    WebKitWebView* create_view(bool main);
    GtkWidget* create_window(WebKitWebView* view, const WindowConfiguration& window);
    void deliver(const std::string& event, const std::string& payload_json);
    static WebKitWebView* on_automation_create_view(WebKitAutomationSession* session, void* self);

    const ShellConfiguration& m_configuration;
    MainLoopQueue& m_main_loop;
    WebShellOptions m_options;
    app::Bridge* m_bridge = nullptr;
    WebKitWebContext* m_context = nullptr;
    WebKitWebView* m_main_view = nullptr;
    GtkWidget* m_main_window = nullptr;
    bool m_main_view_handed_out = false;
    std::vector<std::unique_ptr<ViewBinding>> m_bindings;
};

} // namespace velmora::shell
