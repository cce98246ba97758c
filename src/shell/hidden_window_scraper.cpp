#include "shell/hidden_window_scraper.hpp"

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "common/uuid.hpp"
#include "shell/glib_holder.hpp"
#include "shell/main_loop_queue.hpp"
#include "shell/scraper_scripts.hpp"

#include <fmt/format.h>
#include <functional>
#include <future>
#include <gtk/gtk.h>
#include <mutex>
#include <optional>
#include <vector>
#include <webkit2/webkit2.h>

namespace velmora::shell {

namespace {

using research::ScrapedContent;

constexpr guint render_pause_ms = 500;
constexpr guint report_wait_ms = 15000;
constexpr int window_width = 1280;
constexpr int window_height = 800;

// A done report: an object with a text "title", a text "content" and a boolean "success".
std::optional<ScrapedContent> read_done_report(const std::string& url, const std::string& payload) {
    auto parsed = json::parse(payload);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto title = parsed->find("title");
    auto content = parsed->find("content");
    auto success = parsed->find("success");
    if (title == parsed->end() || !title->is_string() || content == parsed->end() || !content->is_string() ||
        success == parsed->end() || !success->is_boolean())
        return std::nullopt;
    return ScrapedContent{url, title->get<std::string>(), content->get<std::string>(), true};
}

} // namespace

class HiddenWindowScraper::Call : public std::enable_shared_from_this<HiddenWindowScraper::Call> {
public:
    using Outcome = Result<ScrapedContent>;

    Call(std::string url, std::string label, http::Reach reach)
        : m_url(std::move(url)), m_label(std::move(label)), m_reach(reach) {}

    std::future<Outcome> answer() { return m_answer.get_future(); }

    // The window and its view, loading the page.
    void open(WebKitWebContext* context) {
        auto failed = [this](const std::string& why) {
            finish(fail(ErrorCode::Generic, fmt::format("Failed to create hidden window: {}", why)));
        };
        if (!context)
            return failed("the web context could not be made");
        m_context = WEBKIT_WEB_CONTEXT(g_object_ref(context));

        glib::Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
        std::string signal = std::string("script-message-received::") + scraper_handler_name;
        m_message_handler = g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(&Call::on_message), this);
        if (!webkit_user_content_manager_register_script_message_handler(content.get(), scraper_handler_name))
            return failed("the report channel could not be registered");
        WebKitUserScript* script =
            webkit_user_script_new(scraper_report_script, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content.get(), script);
        webkit_user_script_unref(script);

        WebKitSettings* settings = webkit_settings_new_with_settings(
            "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
            "allow-universal-access-from-file-urls", FALSE, "enable-developer-extras", FALSE,
            "media-playback-requires-user-gesture", TRUE, "enable-write-console-messages-to-stdout", FALSE, nullptr);
        m_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager",
                                              content.get(), "settings", settings, nullptr));
        g_object_unref(settings);
        m_content = content.get();
        g_object_ref(m_content);
        m_policy_handler = g_signal_connect(m_view, "decide-policy", G_CALLBACK(&Call::on_decide_policy), this);
        m_load_handler = g_signal_connect(m_view, "load-changed", G_CALLBACK(&Call::on_load_changed), this);
        m_resource_handler =
            g_signal_connect(m_view, "resource-load-started", G_CALLBACK(&Call::on_resource_load_started), this);
        g_signal_connect(m_view, "permission-request",
                         G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) -> gboolean {
                             webkit_permission_request_deny(request);
                             return TRUE;
                         }),
                         nullptr);
        g_signal_connect(m_view, "script-dialog",
                         G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer) -> gboolean { return TRUE; }),
                         nullptr);
        g_signal_connect(m_view, "authenticate",
                         G_CALLBACK(+[](WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) -> gboolean {
                             webkit_authentication_request_cancel(request);
                             return TRUE;
                         }),
                         nullptr);

        m_window = gtk_offscreen_window_new();
        if (!m_window)
            return failed("the window could not be made");
        gtk_widget_set_name(m_window, m_label.c_str());
        gtk_window_set_title(GTK_WINDOW(m_window), m_label.c_str());
        gtk_window_set_default_size(GTK_WINDOW(m_window), window_width, window_height);
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        // Offscreen: laid out and drawn, never on a screen.
        gtk_widget_show_all(m_window);
        webkit_web_view_load_uri(m_view, m_url.c_str());
        m_timer = after(render_pause_ms, &Call::on_render_pause);
    }

    // A report from the page: {event, payload}, the payload handed on as its JSON text.
    void deliver(const std::string& event, const std::string& payload) {
        std::vector<Listener> listeners = m_listeners; // a listener may end the call
        for (const auto& listener : listeners)
            if (listener.event == event)
                listener.handler(payload);
    }

private:
    // The sending end of the one-shot channel. Sending, or being dropped unsent, wakes the receiving side
    // (a main-loop idle), which ends the call; later sends find the call settled.
    class Sender {
    public:
        explicit Sender(std::weak_ptr<Call> call) : m_call(std::move(call)) {}
        Sender(Sender&& other) noexcept : m_call(std::move(other.m_call)), m_sent(other.m_sent) { other.m_sent = true; }
        Sender& operator=(Sender&&) = delete;
        ~Sender() {
            if (!m_sent)
                deliver(fail(ErrorCode::Generic, "Channel receive error"));
        }
        void send(Outcome outcome) {
            m_sent = true;
            deliver(std::move(outcome));
        }

    private:
        void deliver(Outcome outcome) {
            if (auto call = m_call.lock())
                call->receive(std::move(outcome));
        }
        std::weak_ptr<Call> m_call;
        bool m_sent = false;
    };

    struct Listener {
        unsigned id;
        std::string event;
        std::function<void(const std::string& payload)> handler;
    };

    unsigned listen(std::string event, std::function<void(const std::string&)> handler) {
        unsigned id = m_next_listener++;
        m_listeners.push_back({id, std::move(event), std::move(handler)});
        return id;
    }

    void unlisten(unsigned id) {
        std::erase_if(m_listeners, [id](const Listener& listener) { return listener.id == id; });
    }

    std::optional<Sender> take_sender() {
        std::lock_guard lock(m_slot_mutex);
        auto sender = std::move(m_slot);
        m_slot.reset();
        return sender;
    }

    // The channel, its sending end in the slot, the two listeners (done first), then the wait.
    void listen_for_reports() {
        {
            std::lock_guard lock(m_slot_mutex);
            m_slot.emplace(weak_from_this());
        }
        m_done_listener = listen("scraping-done", [this](const std::string& payload) {
            auto sender = take_sender();
            if (!sender)
                return;
            if (auto content = read_done_report(m_url, payload))
                sender->send(std::move(*content));
            // Otherwise the sender goes unsent here, which closes the channel.
        });
        m_error_listener = listen("scraping-error", [this](const std::string& payload) {
            if (auto sender = take_sender())
                sender->send(fail(ErrorCode::Generic, fmt::format("Scraping failed: {}", payload)));
        });
        m_timer = after(report_wait_ms, &Call::on_wait_over);
    }

    void receive(Outcome outcome) {
        if (m_settled || m_received)
            return;
        m_received.emplace(std::move(outcome));
        g_idle_add_full(G_PRIORITY_DEFAULT, &Call::on_received, new std::shared_ptr<Call>(shared_from_this()),
                        &Call::drop_holder);
    }

    // Every call ends here: listeners off (done first), the window closed, then the answer.
    void finish(Outcome outcome) {
        if (m_settled)
            return;
        m_settled = true;
        if (m_timer) {
            g_source_remove(m_timer);
            m_timer = 0;
        }
        if (m_done_listener)
            unlisten(m_done_listener);
        if (m_error_listener)
            unlisten(m_error_listener);
        take_sender(); // a sender left in the slot finds the call settled
        if (m_content) {
            if (m_message_handler)
                g_signal_handler_disconnect(m_content, m_message_handler);
            webkit_user_content_manager_unregister_script_message_handler(m_content, scraper_handler_name);
            g_object_unref(m_content);
            m_content = nullptr;
        }
        if (m_view) {
            g_signal_handler_disconnect(m_view, m_load_handler);
            g_signal_handler_disconnect(m_view, m_policy_handler);
            g_signal_handler_disconnect(m_view, m_resource_handler);
            webkit_web_view_stop_loading(m_view);
        }
        if (m_window)
            gtk_widget_destroy(m_window); // takes the view with it
        else if (m_view)
            g_object_ref_sink(m_view), g_object_unref(m_view);
        m_window = nullptr;
        m_view = nullptr;
        if (m_context) {
            g_object_unref(m_context);
            m_context = nullptr;
        }
        m_answer.set_value(std::move(outcome));
    }

    static void drop_holder(gpointer holder) { delete static_cast<std::shared_ptr<Call>*>(holder); }

    // A main-loop timer that keeps the call alive until it fires or is removed.
    guint after(guint ms, GSourceFunc callback) {
        return g_timeout_add_full(G_PRIORITY_DEFAULT, ms, callback, new std::shared_ptr<Call>(shared_from_this()),
                                  &Call::drop_holder);
    }

    // The script goes into the page's own document: a page still loading at the end of the pause would
    // otherwise get it in the blank document it replaces, and never report.
    void inject_when_ready() {
        if (m_settled || m_injected || !m_paused || !m_committed)
            return;
        m_injected = true;
        webkit_web_view_evaluate_javascript(m_view, scraper_extraction_script, -1, nullptr, nullptr, nullptr,
                                            &Call::on_evaluated, new std::shared_ptr<Call>(shared_from_this()));
    }

    // The pause is over: the listeners and the wait start now, so a page that never loads is bounded by
    // the same 15 seconds.
    static gboolean on_render_pause(gpointer holder) {
        auto call = *static_cast<std::shared_ptr<Call>*>(holder);
        call->m_timer = 0;
        if (call->m_settled)
            return G_SOURCE_REMOVE;
        call->m_paused = true;
        call->listen_for_reports();
        call->inject_when_ready();
        return G_SOURCE_REMOVE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* call = static_cast<Call*>(self);
        if (event != WEBKIT_LOAD_COMMITTED || call->m_committed)
            return;
        call->m_committed = true;
        call->inject_when_ready();
    }

    static void on_evaluated(GObject* view, GAsyncResult* result, gpointer holder) {
        auto call = *static_cast<std::shared_ptr<Call>*>(holder);
        drop_holder(holder);
        glib::ErrorHolder error;
        glib::Object<JSCValue> value(
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, error.out()));
        if (!value)
            call->finish(fail(ErrorCode::Generic, fmt::format("Failed to inject script: {}", error.message())));
    }

    static gboolean on_wait_over(gpointer holder) {
        auto call = *static_cast<std::shared_ptr<Call>*>(holder);
        call->m_timer = 0;
        call->finish(
            fail(ErrorCode::Network, fmt::format("Scraping timeout after 15 seconds for URL: {}", call->m_url)));
        return G_SOURCE_REMOVE;
    }

    static gboolean on_received(gpointer holder) {
        auto& call = *static_cast<std::shared_ptr<Call>*>(holder);
        if (call->m_received)
            call->finish(std::move(*call->m_received));
        return G_SOURCE_REMOVE;
    }

    // Only the two report events, each as {event: text, payload: any}; anything else the page posts is
    // dropped here.
    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        JSCValue* message = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_object(message))
            return;
        glib::Object<JSCValue> event(jsc_value_object_get_property(message, "event"));
        if (!jsc_value_is_string(event.get()))
            return;
        std::string name = glib::take_text(jsc_value_to_string(event.get()));
        if (name != "scraping-done" && name != "scraping-error")
            return;
        glib::Object<JSCValue> payload(jsc_value_object_get_property(message, "payload"));
        char* json = jsc_value_to_json(payload.get(), 0);
        std::string text = json ? glib::take_text(json) : "null";
        static_cast<Call*>(self)->deliver(name, text);
    }

    // Ends the call with the refusal of an address the page went for.
    void refuse(const std::string& address) {
        finish(fail(ErrorCode::Network, http::unreachable_address_text(address)));
    }

    struct Lookup {
        std::shared_ptr<Call> call;
        std::function<void(bool allowed)> decide;
    };

    // Places the host of an address the page goes to and tells `decide` whether the reach lets it through;
    // a refused one ends the call. An IP address is placed at once; a name is looked up without the main
    // loop waiting, and every address it gives must be let through. A name that does not resolve is let
    // through: nothing can be reached by it.
    void check_address(const std::string& uri, std::function<void(bool allowed)> decide) {
        auto host = http::url_host(uri);
        if (m_settled || !host)
            return decide(!m_settled);
        if (auto kind = http::address_kind(*host)) {
            bool allowed = http::reaches(m_reach, *kind);
            if (!allowed)
                refuse(*host);
            return decide(allowed);
        }
        g_resolver_lookup_by_name_async(glib::Object<GResolver>(g_resolver_get_default()).get(), host->c_str(), nullptr,
                                        &Call::on_looked_up, new Lookup{shared_from_this(), std::move(decide)});
    }

    static void on_looked_up(GObject* resolver, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Lookup> lookup(static_cast<Lookup*>(data));
        GList* addresses = g_resolver_lookup_by_name_finish(G_RESOLVER(resolver), result, nullptr);
        std::optional<std::string> refused;
        for (GList* item = addresses; item && !refused; item = item->next) {
            std::string text = glib::take_text(g_inet_address_to_string(G_INET_ADDRESS(item->data)));
            auto kind = http::address_kind(text);
            if (kind && !http::reaches(lookup->call->m_reach, *kind))
                refused = std::move(text);
        }
        g_resolver_free_addresses(addresses);
        if (refused)
            lookup->call->refuse(*refused);
        lookup->decide(!refused && !lookup->call->m_settled);
    }

    // Every request of the page (a picture, a script, a fetch) and each of its redirects: one to an address
    // the reach refuses ends the call.
    static void on_resource_load_started(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest* request,
                                         gpointer self) {
        auto* call = static_cast<Call*>(self);
        call->check_request(request);
        g_signal_connect_data(
            resource, "sent-request",
            G_CALLBACK(+[](WebKitWebResource*, WebKitURIRequest* redirected, WebKitURIResponse*, gpointer holder) {
                if (auto alive = static_cast<std::weak_ptr<Call>*>(holder)->lock())
                    alive->check_request(redirected);
            }),
            new std::weak_ptr<Call>(call->weak_from_this()),
            +[](gpointer holder, GClosure*) { delete static_cast<std::weak_ptr<Call>*>(holder); }, GConnectFlags(0));
    }

    void check_request(WebKitURIRequest* request) {
        const char* uri = webkit_uri_request_get_uri(request);
        if (uri && http::is_web_address(uri))
            check_address(uri, [](bool) {});
    }

    // The page may go to http and https addresses the reach lets through only, in its own frames; it opens
    // no windows and downloads nothing.
    static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer self) {
        switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
            const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (!uri || !http::is_web_address(uri)) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            g_object_ref(decision);
            static_cast<Call*>(self)->check_address(uri, [decision](bool allowed) {
                if (allowed)
                    webkit_policy_decision_use(decision);
                else
                    webkit_policy_decision_ignore(decision);
                g_object_unref(decision);
            });
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
            webkit_policy_decision_ignore(decision);
            return TRUE;
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
            if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                webkit_policy_decision_ignore(decision);
                return TRUE;
            }
            return FALSE;
        }
        return FALSE;
    }

    const std::string m_url;
    const std::string m_label;
    const http::Reach m_reach;
    std::promise<Outcome> m_answer;
    bool m_settled = false;
    std::optional<Outcome> m_received;

    WebKitWebContext* m_context = nullptr;
    WebKitUserContentManager* m_content = nullptr;
    WebKitWebView* m_view = nullptr;
    GtkWidget* m_window = nullptr;
    gulong m_message_handler = 0;
    gulong m_load_handler = 0;
    gulong m_policy_handler = 0;
    gulong m_resource_handler = 0;
    bool m_paused = false;    // the 500 ms are over
    bool m_committed = false; // the page's document has replaced the blank one
    bool m_injected = false;
    guint m_timer = 0; // the pause, then the wait

    std::vector<Listener> m_listeners;
    unsigned m_next_listener = 1;
    unsigned m_done_listener = 0;
    unsigned m_error_listener = 0;

    std::mutex m_slot_mutex;
    std::optional<Sender> m_slot;
};

std::vector<std::string> HiddenWindowScraper::open_windows() {
    std::vector<std::string> labels;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        std::string name = gtk_widget_get_name(GTK_WIDGET(item->data));
        if (name.starts_with("scraper-"))
            labels.push_back(std::move(name));
    }
    g_list_free(windows);
    return labels;
}

HiddenWindowScraper::~HiddenWindowScraper() {
    if (m_context)
        g_object_unref(m_context);
}

// Made on the main thread at the first call, shared by the windows of every later one: a web process
// and a network session started once, not per page, and nothing of them written to disk.
WebKitWebContext* HiddenWindowScraper::context() {
    if (m_context)
        return m_context;
    m_context = webkit_web_context_new_ephemeral();
    if (!m_context)
        return nullptr;
    webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(
        m_context, "download-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }),
        nullptr);
    return m_context;
}

Result<ScrapedContent> HiddenWindowScraper::scrape(const std::string& url) {
    // The label, and the address as an absolute web address.
    std::string label = "scraper-" + new_uuid_v4();
    // The page fetch reads addresses with the same parser, so a bad one is worded alike on both paths.
    auto scheme = http::absolute_url_scheme(url);
    if (!scheme)
        return fail(ErrorCode::Validation, scheme.error().message);
    if (!http::is_web_address(url))
        return fail(ErrorCode::Validation, "only http and https pages are fetched");
    if (g_main_context_is_owner(g_main_context_default()))
        return fail("A hidden window cannot be waited for on the main thread");
    // This thread may wait for a name's lookup; no window is made for a page the reach refuses.
    if (auto refused = http::refused_address(url, m_reach))
        return fail(ErrorCode::Network, http::unreachable_address_text(*refused));

    auto call = std::make_shared<Call>(url, std::move(label), m_reach);
    auto answer = call->answer();
    m_main_loop.post([this, call] { call->open(context()); });
    return answer.get();
}

} // namespace velmora::shell
