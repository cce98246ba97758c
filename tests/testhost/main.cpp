// velmora-testhost: the real backend (set-up, dispatcher, every command) behind a loopback HTTP
// server, so browser tests and end-to-end scripts drive the real program. A test tool only; never
// installed.
//
//   velmora-testhost --data-dir DIR [--port N] [--ui DIST] [--service NAME=URL …] [--scrape-windows]
//                    [--allow-loopback-fetch]
//
// Outside services are a closed loopback port unless `--service` points one at a fake (see
// host_services.hpp for the names and the form of each address).
// prints "listening on http://127.0.0.1:PORT" once it serves, and stops on SIGTERM, also while a call
// hangs (such a call is answered 503; tasks still running after a short grace are not waited for).
//   POST /invoke/<command>  body: the command's arguments as JSON; answers {"ok":true,"value":…} or
//                           {"ok":false,"error":"…"} once the command has answered.
//   GET  /events            server-sent events, one per backend event: {"seq":N,"event":…,"payload":…}.
// The header X-Velmora-Event-Seq of an answer is the number of the last event emitted before it, so
// the bridge script can hold the answer back until those events have reached the page.
// Every route answers only the host's own page (no Origin, or its own): another origin gets a 403
// or, for calls, the bridge's access refusal. Each connection has a thread of its own, so open event
// streams and calls that wait never keep the host from answering.
#include "common/file.hpp"
#include "common/http_client.hpp"
#include "testhost/host_bridge.hpp"
#include "testhost/host_dialogs.hpp"
#include "testhost/host_services.hpp"
#include "testhost/window_loop.hpp"

#include "app/args.hpp"
#include "app/bridge.hpp"
#include "app/dispatcher.hpp"
#include "app/task_pool.hpp"
#include "build_config.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "common/memory.hpp"
#include "common/web_content.hpp"
#include "fakes/memory_secret_store.hpp"
#include "startup/registry.hpp"
#include "startup/setup.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <future>
#include <httplib.h>
#include <limits>
#include <pthread.h>
#include <sstream>
#include <thread>
#include <vector>

using namespace velmora;

namespace {

std::string read_whole(const std::filesystem::path& path) {
    return velmora::read_whole_file(path).value_or("");
}

// The server's connections run on the backend's own task pool, which starts a worker whenever all are
// busy: a held event stream or a waiting call takes one thread, never the last one.
class GrowingQueue final : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> work) override { m_pool.spawn(std::move(work)); }
    void shutdown() override { m_pool.wait_idle(); }

private:
    app::TaskPool m_pool{4};
};

pthread_t stopper_thread;

void forward_to_stopper(int signal) {
    pthread_kill(stopper_thread, signal);
}

// True when `path` lies inside `root` (both canonical), compared folder by folder: "/ui-private" is
// not inside "/ui".
bool is_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
    auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
    return root_end == root.end();
}

// Answers travel over loopback only, where compressing them costs far more than sending them: the
// library compresses a body set with set_content whenever the browser accepts it (brotli at its highest
// level), but never one given with its length through a content provider. The body goes out in pieces
// (an answer's envelope around the command's own text), so a picture's many megabytes are never copied
// to be wrapped. Once a large answer is sent, its memory goes back to the system.
void send_uncompressed(httplib::Response& res, std::vector<std::string> pieces, const std::string& content_type) {
    auto shared = std::make_shared<std::vector<std::string>>(std::move(pieces));
    std::size_t size = 0;
    for (const auto& piece : *shared)
        size += piece.size();
    if (size == 0)
        return res.set_content(std::string(), content_type);
    res.set_content_provider(
        size, content_type,
        [shared](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            for (const auto& piece : *shared) {
                if (length == 0)
                    break;
                if (offset >= piece.size()) {
                    offset -= piece.size();
                    continue;
                }
                const std::size_t part = std::min(length, piece.size() - offset);
                if (!sink.write(piece.data() + offset, part))
                    return false;
                length -= part;
                offset = 0;
            }
            return true;
        },
        [shared, size](bool) {
            std::vector<std::string>().swap(*shared);
            memory::release_after_answer(size);
        });
}

void send_uncompressed(httplib::Response& res, std::string body, const std::string& content_type) {
    std::vector<std::string> pieces;
    pieces.push_back(std::move(body));
    send_uncompressed(res, std::move(pieces), content_type);
}

} // namespace

int main(int argc, char** argv) {
    memory::bound_arenas();
    // First, while this is the only thread; it ends last, after the dispatcher has joined its pool.
    auto http_library = http::LibraryScope::start();
    if (!http_library) {
        std::fprintf(stderr, "%s\n", http_library.error().message.c_str());
        return 2;
    }
    log::init();
    std::filesystem::path ui_dir, data_dir;
    int port = 0;
    std::vector<std::string_view> services;
    bool scrape_windows = false;
    bool allow_loopback_fetch = false;
    for (int i = 1; i < argc; i += 2) {
        std::string_view flag = argv[i];
        // Flags without a value.
        if (flag == "--scrape-windows" || flag == "--allow-loopback-fetch") {
            if (flag == "--scrape-windows")
                scrape_windows = true;
            else
                allow_loopback_fetch = true; // outside pages and images served by loopback fakes
            --i;
            continue;
        }
        if (i + 1 >= argc)
            break;
        if (flag == "--service")
            services.push_back(argv[i + 1]);
        else if (flag == "--ui")
            ui_dir = argv[i + 1];
        else if (flag == "--data-dir" || flag == "--data")
            data_dir = argv[i + 1];
        else if (flag == "--port")
            port = std::atoi(argv[i + 1]);
    }
    if (data_dir.empty()) {
        std::fprintf(stderr, "usage: velmora-testhost --data-dir DIR [--port N] [--ui DIST] [--service NAME=URL …] "
                             "[--scrape-windows] [--allow-loopback-fetch]\n");
        return 2;
    }
    // A library in use by another process is refused before anything in it is touched.
    auto prepared = startup::prepare_data_dir(data_dir);
    if (!prepared) {
        std::fprintf(stderr, "%s\n", prepared.error().message.c_str());
        return 2;
    }
    auto lock = startup::lock_data_dir(*prepared);
    if (!lock) {
        std::fprintf(stderr, "%s\n", lock.error().message.c_str());
        return 1;
    }
    auto options = testhost::setup_options(data_dir);
    options.data_dir_lock = std::make_shared<startup::DataDirLock>(std::move(*lock));
    options.allow_loopback_fetch = allow_loopback_fetch;
    for (auto service : services)
        if (auto pointed = testhost::point_service(options, service); !pointed) {
            std::fprintf(stderr, "%s\n", pointed.error().message.c_str());
            return 2;
        }
    if (!ui_dir.empty())
        ui_dir = std::filesystem::weakly_canonical(std::filesystem::absolute(ui_dir));

    // SIGTERM and SIGINT are taken by a thread of their own (set before any other thread starts).
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGTERM);
    sigaddset(&stop_signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    // With --scrape-windows, the program's hidden-window scraper on a GTK main loop of this thread, while the
    // server runs on another.
    std::unique_ptr<testhost::WindowLoop> windows;
    if (scrape_windows) {
        auto made =
            testhost::WindowLoop::start(allow_loopback_fetch ? http::Reach::PublicOrLoopback : http::Reach::Public);
        if (!made) {
            std::fprintf(stderr, "%s\n", made.error().message.c_str());
            return 2;
        }
        windows = std::move(*made);
    }

    auto hub = std::make_shared<testhost::EventHub>();
    auto dialogs = std::make_shared<testhost::QueuedDialogs>();
    auto secrets = std::make_shared<velmora::testing::MemorySecretStore>();
    // Without windows, hidden-window scraping answers what the script told it (testhost:scraper|…).
    auto scraper = std::make_shared<velmora::testing::ScriptedWindowScraper>();
    research::WindowScraper* window_scraper = windows ? &windows->scraper() : scraper.get();
    auto backend = startup::run_setup(options, {*hub, *dialogs, *secrets, window_scraper});
    if (!backend) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     backend.error().message.c_str());
        return 101;
    }
    app::Dispatcher dispatcher((*backend)->services(), startup::build_registry(), std::make_shared<app::TaskPool>(2));
    // The test's own operations (see host_dialogs.hpp), for the host's page only as every call is.
    auto auth = (*backend)->services().auth;
    auto host_operation = [dialogs, auth, &windows, scraper](const std::string& name, const std::string& args,
                                                             app::Caller caller, const app::Bridge::Answer& answer) {
        if (caller != app::Caller::MainPage)
            return answer(fail("Command " + name + " not allowed by ACL"));
        auto served = dialogs->operation(name, args);
        if (!served)
            served = testhost::session_operation(*auth, name, args);
        if (!served && name == "testhost:windows|open")
            served = windows ? Result<std::string>(windows->open_windows_json())
                             : Result<std::string>(fail("The test host runs without windows (--scrape-windows)"));
        if (!served)
            served = testhost::scraper_operation(*scraper, name, args);
        if (!served)
            return answer(fail("Command " + name + " not found"));
        answer(std::move(*served));
    };
    // The program's own bridge, with stand-ins for the desktop.
    auto desktop = std::make_shared<testhost::DesktopRecord>();
    auto hooks = testhost::host_hooks(desktop);
    testhost::attach_cloud_sign_in(hooks, (*backend)->services(), desktop);
    app::Bridge bridge(dispatcher, *hub, secrets, std::move(hooks));

    httplib::Server server;
    server.new_task_queue = [] { return new GrowingQueue; };
    // The call handler bounds its body itself (a body sent in chunks has no length to check first).
    server.set_payload_max_length(std::numeric_limits<std::size_t>::max());
    // An answer's head and body go out as separate writes: without TCP_NODELAY the body can wait for the
    // browser's delayed acknowledgement. A page's many requests share a few kept connections.
    server.set_tcp_nodelay(true);
    server.set_keep_alive_max_count(1000);
    std::string own_origin; // set once the port is known
    std::atomic<bool> stopping{false};
    // A page of another origin may send requests to a loopback port: it is not our page.
    auto from_own_page = [&own_origin](const httplib::Request& req) {
        auto origin = req.get_header_value("Origin");
        return origin.empty() || origin == own_origin;
    };
    auto refuse = [](httplib::Response& res) {
        res.status = 403;
        res.set_content("Forbidden: not the test host's page", "text/plain");
    };

    const std::string shim = read_whole(std::filesystem::path(VELMORA_TESTHOST_DIR) / "bridge_shim.js");
    server.Get("/__velmora_bridge.js", [&](const httplib::Request&, httplib::Response& res) {
        send_uncompressed(res, shim, "text/javascript");
    });

    server.Get("/events", [&, hub](const httplib::Request& req, httplib::Response& res) {
        if (!from_own_page(req))
            return refuse(res);
        auto subscriber = hub->subscribe();
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [subscriber](std::size_t, httplib::DataSink& sink) {
                auto messages = subscriber->take(std::chrono::seconds(15));
                if (messages.empty())
                    return !subscriber->closed() && sink.write(": keep-alive\n\n", 14);
                for (auto& message : messages) {
                    std::string frame = "data: " + message + "\n\n";
                    if (!sink.write(frame.data(), frame.size()))
                        return false;
                }
                return true;
            },
            [hub, subscriber](bool) { hub->unsubscribe(subscriber); });
    });

    server.Post(R"(/invoke/(.+))", [&](const httplib::Request& req, httplib::Response& res,
                                       const httplib::ContentReader& read_body) {
        std::string name = req.matches[1];
        auto caller = from_own_page(req) ? app::Caller::MainPage : app::Caller::Other;

        // The body is taken as it arrives into room made once: a picture is many megabytes of numbers. A body
        // past the limit of one call is never kept: a declared length over it is refused before any of it is
        // read, and a body sent in chunks is cut off where it passes the limit (what follows is dropped).
        std::string args;
        bool too_large = false;
        if (req.has_header("Content-Length")) {
            auto declared = std::strtoull(req.get_header_value("Content-Length").c_str(), nullptr, 10);
            too_large = declared > app::max_call_bytes;
            if (!too_large)
                args.reserve(declared);
        }
        if (!too_large)
            read_body([&](const char* data, std::size_t length) {
                too_large = length > app::max_call_bytes - args.size();
                if (!too_large)
                    args.append(data, length);
                return !too_large;
            });
        if (too_large) {
            res.status = 413;
            res.set_header("Connection", "close");
            res.set_header("Cache-Control", "no-store");
            auto wire = app::wire_answer(fail(fmt::format("invalid args for command `{}`: the call carries more than "
                                                          "the {} bytes one call may carry",
                                                          name, app::max_call_bytes)));
            send_uncompressed(res, {R"({"ok":false,"error":)", std::move(wire.json), "}"}, "application/json");
            return;
        }
        if (args.empty())
            args = "{}";

        // Shared with the answer, which may come after this request has given up at a stop.
        auto answered = std::make_shared<std::promise<std::pair<bool, std::string>>>();
        auto future = answered->get_future();
        auto answer = [answered](Result<std::string> result) {
            auto wire = app::wire_answer(std::move(result));
            answered->set_value({wire.ok, std::move(wire.json)});
        };
        if (name.starts_with("testhost:"))
            host_operation(name, args, caller, answer);
        else
            bridge.handle(name, std::move(args), caller, answer);
        while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready) {
            if (stopping) {
                res.status = 503;
                res.set_content("The test host is stopping", "text/plain");
                return;
            }
        }
        auto [ok, value] = future.get();
        std::vector<std::string> body;
        body.emplace_back(ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)");
        body.push_back(std::move(value));
        body.emplace_back("}");
        res.set_header("X-Velmora-Event-Seq", std::to_string(hub->last_seq()));
        res.set_header("Cache-Control", "no-store");
        send_uncompressed(res, std::move(body), "application/json");
    });

    // The interface's files, when given; index.html gets the bridge script ahead of the page's own.
    server.Get(R"(/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        if (!from_own_page(req))
            return refuse(res);
        if (ui_dir.empty()) {
            res.status = 404;
            return;
        }
        std::string rel = req.matches[1];
        if (rel.empty())
            rel = "index.html";
        auto path = std::filesystem::weakly_canonical(ui_dir / rel);
        if (!is_inside(path, ui_dir) || !std::filesystem::is_regular_file(path)) {
            res.status = 404;
            return;
        }
        auto content = read_whole(path);
        if (path.filename() == "index.html") {
            auto head = content.find("<head>");
            std::string tag = "<script src=\"/__velmora_bridge.js\"></script>";
            if (head != std::string::npos)
                content.insert(head + 6, tag);
            else
                content = tag + content;
        }
        res.set_header("Content-Security-Policy", web::content_security_policy);
        res.set_header("Cache-Control", "no-store");
        send_uncompressed(res, std::move(content), web::content_type_for(path.string()));
    });

    int bound = port ? (server.bind_to_port("127.0.0.1", port) ? port : -1) : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::fprintf(stderr, "cannot bind 127.0.0.1:%d\n", port);
        return 1;
    }
    own_origin = "http://127.0.0.1:" + std::to_string(bound);

    std::thread stopper([&] {
        int signal = 0;
        sigwait(&stop_signals, &signal);
        stopping = true;
        hub->close_all();
        server.stop();
    });
    // Libraries may start threads before main (WebKit's allocator does, when --scrape-windows is built in),
    // and those do not block the stop signals: one caught there is handed to the stopper thread.
    stopper_thread = stopper.native_handle();
    struct sigaction forward {};
    forward.sa_handler = forward_to_stopper;
    sigemptyset(&forward.sa_mask);
    sigaction(SIGTERM, &forward, nullptr);
    sigaction(SIGINT, &forward, nullptr);
    std::printf("listening on %s\n", own_origin.c_str());
    std::fflush(stdout);
    if (windows)
        windows->run_while([&] { server.listen_after_bind(); });
    else
        server.listen_after_bind();
    // Reached after a stop: let the signal thread finish, or end it when the server stopped by itself.
    pthread_kill(stopper.native_handle(), SIGTERM);
    stopper.join();
    // Tasks that end soon are let finish; one that hangs (a service that never answers) is not waited
    // for: the database stays whole if the process ends under it.
    auto idle = std::async(std::launch::async, [&] { dispatcher.pool().wait_idle(); });
    if (idle.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
