/*
 * Connects GTK windows and WebKit views to the bridge. A page's message is read, labelled with its
 * caller and handed to the bridge, whose answer returns through the main loop queue as a reply;
 * events take the same queue and end as a script call in the main view. Each view has a binding
 * that its signal handlers receive as a raw pointer, so the bindings live as long as the shell.
 * The bridge must be set before a page can send messages, and the main view must exist before
 * events reach it.
 */
#include "shell/web_shell.hpp"

#include "build_config.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/memory.hpp"
#include "common/process_clock.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge_script.hpp"
#include "shell/glib_holder.hpp"
#include "shell/web_policy.hpp"

#include <gtk/gtk.h>
#include <utility>
#include <webkit2/webkit2.h>

namespace velmora::shell {

// The user data of the view's signal handlers, which are plain C callbacks and have no other way
// to reach the shell.
struct WebShell::ViewBinding {
    WebShell* shell;
    WebKitWebView* view;
    bool main;
};

namespace {

constexpr std::string_view log_target = log::target<"shell">;

// Reads {cmd, args} from a bridge message; args becomes JSON text. The page hands over arguments that
// carry pictures as the JSON text it wrote itself, which is taken as it is.
bool read_message(JSCValue* value, std::string& name, std::string& args) {
    if (!jsc_value_is_object(value))
        return false;
    glib::Object<JSCValue> cmd(jsc_value_object_get_property(value, "cmd"));
    bool ok = jsc_value_is_string(cmd.get());
    if (ok)
        name = glib::take_text(jsc_value_to_string(cmd.get()));
    glib::Object<JSCValue> body(jsc_value_object_get_property(value, "args"));
    // A message without args, or with undefined or null ones, keeps this empty object, so {cmd:
    // "x"} arrives with "{}".
    args = "{}";
    if (jsc_value_is_string(body.get())) {
        // The string is not parsed here, so whoever reads args has to cope with text that is not
        // valid JSON.
        args = glib::take_text(jsc_value_to_string(body.get()));
    } else if (!jsc_value_is_undefined(body.get()) && !jsc_value_is_null(body.get())) {
        // A value that cannot be written as JSON gives null and leaves the empty object in place.
        if (char* text = jsc_value_to_json(body.get(), 0))
            args = glib::take_text(text);
    }
    return ok;
}

// Answers a malformed message at once and passes any other to the bridge, which may answer later.
// Returning TRUE tells WebKit that the reply is taken care of in both cases.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* binding = static_cast<WebShell::ViewBinding*>(data);
    std::string name, args;
    JSCContext* context = jsc_value_get_context(value);
    // The reply is one string: the first character tells success (1) from failure (0), and the
    // JSON follows directly. A success with the value 5 is sent as "15", so the reader must split
    // off exactly one character.
    auto send = [context, reply](bool ok, const std::string& json) {
        std::string text = (ok ? "1" : "0") + json;
        glib::Object<JSCValue> answer(jsc_value_new_string(context, text.c_str()));
        webkit_script_message_reply_return_value(reply, answer.get());
    };
    if (!read_message(value, name, args)) {
        send(false, json::quote("The bridge message needs a command name"));
        return TRUE;
    }
    // Only the main view, while it shows the program's own page, speaks for the page.
    const char* uri = webkit_web_view_get_uri(binding->view);
    // The address is read when the message arrives, so a later navigation does not change the
    // caller of a command already running. A view without an address counts as Other.
    auto caller = binding->main && uri && is_app_url(uri) ? app::Caller::MainPage : app::Caller::Other;

    // The answer may come from a task thread: it is carried to the main loop, behind earlier events.
    webkit_script_message_reply_ref(reply);
    // Both objects are only borrowed from the signal, so each needs a reference to survive until
    // the answer. The posted task drops them, which means the answer has to be called exactly
    // once: never calling it leaks them, and a second call would release them twice.
    g_object_ref(context);
    auto answer = [binding, context, reply](Result<std::string> result) {
        // The conversion to wire text happens on the answering thread; only the JavaScriptCore and
        // WebKit calls wait for the main loop.
        auto wire = app::wire_answer(std::move(result));
        binding->shell->main_loop().post([context, reply, ok = wire.ok, json = std::move(wire.json)]() mutable {
            // Measured first, because the next block empties the string.
            const std::size_t bytes = json.size();
            {
                // Moving the JSON out avoids holding a second copy of a large answer. The inner
                // scope frees the text and the script value's holder before release_after_answer
                // runs below.
                std::string text = (ok ? "1" : "0") + std::exchange(json, std::string());
                glib::Object<JSCValue> result(jsc_value_new_string(context, text.c_str()));
                webkit_script_message_reply_return_value(reply, result.get());
            }
            webkit_script_message_reply_unref(reply);
            g_object_unref(context);
            memory::release_after_answer(bytes);
        });
    };
    binding->shell->bridge()->handle(std::move(name), std::move(args), caller, std::move(answer));
    return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
    auto* binding = static_cast<WebShell::ViewBinding*>(data);
    // Other decisions, such as those about responses, are left to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    // Views other than the main one exist only under automation, where the driver takes them anywhere.
    if (!binding->main)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // A missing address becomes empty text, which does not match the program's own origin.
    std::string url = uri ? uri : "";
    auto verdict = decide_navigation(url);
    // An own address asked for in a new window is not let through: it falls to the ignore below,
    // without a log line.
    if (verdict == Navigation::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // The main view never leaves its page and never opens windows: links go to the desktop.
    webkit_policy_decision_ignore(decision);
    if (verdict == Navigation::OpenExternally) {
        if (auto opened = binding->shell->open_externally(url); !opened)
            log::error(log_target, "could not open a link: {}", opened.error().message);
    } else if (verdict == Navigation::Refuse) {
        log::warn(log_target, "refused a navigation of the main view to a {} address", url.substr(0, url.find(':')));
    }
    return TRUE;
}

// The page's first paint, once a process: how long a start takes as the author sees it.
gboolean on_first_paint(GtkWidget* view, cairo_t*, gpointer) {
    // Disconnecting matches both the function and its data, so the null here must equal the null
    // given when the handler was connected.
    g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(&on_first_paint), nullptr);
    if (auto age = process_age_ms())
        log::info(log_target, "the page painted first {:.0f} ms after the program started", *age);
    return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* binding = static_cast<WebShell::ViewBinding*>(data);
    // A new document has no listeners yet; those of the page it replaced are gone.
    if (event == WEBKIT_LOAD_COMMITTED && binding->main && binding->shell->bridge())
        binding->shell->bridge()->clear_listeners();
    // The flag is set only when the two earlier conditions hold, so another view or an unfinished
    // load does not use up the single measurement. Reloads find it already set.
    static bool painted = false;
    if (event == WEBKIT_LOAD_FINISHED && binding->main && !std::exchange(painted, true))
        g_signal_connect_after(view, "draw", G_CALLBACK(&on_first_paint), nullptr);
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    log::error(log_target, "the page's web process ended ({}); reloading",
               reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory");
    // For the main view the reload commits a new document, and on_load_changed then clears the
    // listeners of the page that died.
    webkit_web_view_reload(view);
}

GdkPixbuf* window_icon(const AssetTable& assets) {
    auto logo = assets.find("/logo.svg");
    if (!logo || !*logo)
        return nullptr;
    glib::Object<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    // The size has to be requested before any data is written, since the loader settles it while
    // decoding.
    gdk_pixbuf_loader_set_size(loader.get(), 32, 32);
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>((*logo)->body.data()),
                                (*logo)->body.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
        // The loader owns this image and goes at the end of the function, so the caller is given a
        // reference of its own to release.
        icon = gdk_pixbuf_loader_get_pixbuf(loader.get());
        if (icon)
            g_object_ref(icon);
    } else {
        gdk_pixbuf_loader_close(loader.get(), nullptr);
    }
    return icon;
}

} // namespace

// Keeps references to the configuration and the queue, so both must outlive the shell. The options
// are moved into the member, which is why the body reads m_options and not the emptied parameter.
WebShell::WebShell(const ShellConfiguration& configuration, MainLoopQueue& main_loop, WebShellOptions options)
    : m_configuration(configuration), m_main_loop(main_loop), m_options(std::move(options)) {
    // Local storage and the rest of the website data persist under the program's data directory.
    auto data = (m_options.data_dir / "webview").string();
    auto cache = (m_options.data_dir / "webview-cache").string();
    glib::Object<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    m_context = webkit_web_context_new_with_website_data_manager(manager.get());
    // Registered before a view is created from this context, so the first load of the entry page
    // already finds its scheme.
    register_asset_scheme(m_context, m_configuration.assets);
    if (m_options.automation) {
        webkit_web_context_set_automation_allowed(m_context, TRUE);
        // The driver's requests for views come from a session that does not exist yet, so the
        // handler for them is connected when the session starts. The shell travels along as the
        // user data.
        g_signal_connect(m_context, "automation-started",
                         G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                             WebKitApplicationInfo* info = webkit_application_info_new();
                             webkit_application_info_set_name(info, "velmora");
                             webkit_application_info_set_version(info, build::version_major, build::version_minor,
                                                                 build::version_patch);
                             webkit_automation_session_set_application_info(session, info);
                             webkit_application_info_unref(info);
                             g_signal_connect(session, "create-web-view",
                                              G_CALLBACK(&WebShell::on_automation_create_view), self);
                         }),
                         this);
    }
}

WebShell::~WebShell() {
    if (m_context)
        g_object_unref(m_context);
}

Result<void> WebShell::open_externally(const std::string& url) {
    // An unset handler is reported as a failure, which the navigation handler logs, instead of
    // calling an empty function.
    if (!m_options.open_externally)
        return fail("Opening addresses is not available");
    return m_options.open_externally(url);
}

// Builds a view with its message handler and signals connected. The returned widget is not yet
// owned by a container, so the caller must put it into a window with create_window.
WebKitWebView* WebShell::create_view(bool main) {
    glib::Object<WebKitUserContentManager> holder(webkit_user_content_manager_new());
    WebKitUserContentManager* content = holder.get();
    // Each binding is allocated separately, so its address stays valid for the signal handlers
    // when the vector grows.
    auto& binding = *m_bindings.emplace_back(std::make_unique<ViewBinding>(ViewBinding{this, nullptr, main}));
    webkit_user_content_manager_register_script_message_handler_with_reply(content, bridge_handler_name, nullptr);
    // The handler name is the signal's detail, so the callback hears only messages sent to this
    // handler.
    std::string signal = std::string("script-message-with-reply-received::") + bridge_handler_name;
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &binding);
    // Other views still get the message handler, but not this script, and their messages are
    // labelled as coming from another caller.
    if (main) {
        // Top frame only, and only on the program's own pages.
        std::string pattern = std::string(app_origin) + "/*";
        const char* allow[] = {pattern.c_str(), nullptr};
        WebKitUserScript* script = webkit_user_script_new(bridge_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                          WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }
    // The context and the content manager can be set only during construction. The view keeps its
    // own reference to the manager, so the local holder may let go.
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                              content, "is-controlled-by-automation", m_options.automation, nullptr));
    // Filled in before anything is loaded, since on_script_message reads the view's address
    // through it.
    binding.view = view;
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &binding);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &binding);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    // window.close() or a driver closing the browsing context: the view's window goes with it.
    g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView* closing, gpointer) {
                         GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(closing));
                         if (GTK_IS_WINDOW(toplevel))
                             gtk_widget_destroy(toplevel);
                     }),
                     nullptr);
    return view;
}

GtkWidget* WebShell::create_window(WebKitWebView* view, const WindowConfiguration& configuration) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), configuration.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), configuration.width, configuration.height);
    if (glib::Object<GdkPixbuf> icon(window_icon(m_configuration.assets)); icon)
        gtk_window_set_icon(GTK_WINDOW(window), icon.get());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    return window;
}

void WebShell::open_main_window() {
    // The configuration must list at least one window; front() on an empty list is undefined.
    const auto& configuration = m_configuration.windows.front();
    m_main_view = create_view(true);
    GtkWidget* window = create_window(m_main_view, configuration);
    m_main_window = window;
    // The process ends with its window.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(m_main_view));
    // Loading comes last, when the handlers, the window and m_main_view are all in place.
    webkit_web_view_load_uri(m_main_view, configuration.url.c_str());
}

void WebShell::present_main_window() {
    if (m_main_window)
        gtk_window_present(GTK_WINDOW(m_main_window));
}

WebKitWebView* WebShell::on_automation_create_view(WebKitAutomationSession*, void* self_ptr) {
    auto* self = static_cast<WebShell*>(self_ptr);
    // The first request gets the existing main view, and the next one a new 800 by 600 window. If
    // no main view is open yet, the request gets a plain view and the main one can still be handed
    // out later.
    if (!self->m_main_view_handed_out && self->m_main_view) {
        self->m_main_view_handed_out = true;
        return self->m_main_view;
    }
    // Further browsing contexts a driver asks for: plain views outside the program's page.
    WebKitWebView* view = self->create_view(false);
    GtkWidget* window = self->create_window(view, WindowConfiguration{"", "velmora", 800, 600});
    gtk_widget_show_all(window);
    return view;
}

// The event name is copied because the caller's view of it may be gone when the main loop runs the
// task. The task holds a plain pointer to the shell, which must still exist then.
void WebShell::emit(std::string_view event, std::string payload_json) {
    m_main_loop.post(
        [this, event = std::string(event), payload = std::move(payload_json)] { deliver(event, payload); });
}

void WebShell::deliver(const std::string& event, const std::string& payload_json) {
    // Checked at delivery, on the main thread, so a listener added or cleared after emit() counts.
    // Events that arrive before the main view exists are dropped, not kept.
    if (!m_main_view || !m_bridge || !m_bridge->has_listener(event))
        return;
    // The payload is a complete JSON value and so a valid script expression.
    std::string script =
        std::string("window.") + bridge_deliver_function + "(" + json::quote(event) + "," + payload_json + ");";
    webkit_web_view_evaluate_javascript(m_main_view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

} // namespace velmora::shell
