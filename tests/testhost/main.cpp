// velmora-testhost: the real backend (set-up, dispatcher, every command) behind a loopback HTTP
// server, serving the built interface with a bridge shim, so browser tests drive the real program in
// Chromium. A test tool only; never installed.
//
//   velmora-testhost --ui <dist dir> --data <data dir> [--port N]
// prints "listening on http://127.0.0.1:<port>/" as its first line once it serves.
#include "testhost/host_services.hpp"

#include "app/dispatcher.hpp"
#include "app/setup.hpp"
#include "build_config.hpp"
#include "common/json.hpp"
#include "common/log.hpp"
#include "startup/registry.hpp"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <httplib.h>
#include <sstream>

using namespace velmora;

namespace {

std::string read_whole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string content_type(const std::filesystem::path& path) {
    static const std::pair<const char*, const char*> types[] = {
        {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},  {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
        {".woff", "font/woff"}, {".ttf", "font/ttf"},          {".wasm", "application/wasm"},
    };
    auto ext = path.extension().string();
    for (auto& [e, type] : types)
        if (ext == e)
            return type;
    return "application/octet-stream";
}

constexpr const char* content_security_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; "
    "connect-src 'self' https: http://localhost:*; font-src 'self' data:; media-src 'self'";

} // namespace

int main(int argc, char** argv) {
    log::init();
    std::filesystem::path ui_dir, data_dir;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--ui"))
            ui_dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--data"))
            data_dir = argv[i + 1];
        else if (!std::strcmp(argv[i], "--port"))
            port = std::atoi(argv[i + 1]);
    }
    if (ui_dir.empty() || data_dir.empty()) {
        std::fprintf(stderr, "usage: velmora-testhost --ui <dist dir> --data <data dir> [--port N]\n");
        return 2;
    }
    ui_dir = std::filesystem::absolute(ui_dir);

    auto hub = std::make_shared<testhost::ClientHub>();
    app::SetupOptions options = testhost::setup_options(data_dir);
    auto services = app::run_setup(options);
    if (!services) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n",
                     services.error().message.c_str());
        return 101;
    }
    (*services)->events = hub;
    testhost::install_host_services(**services);
    app::Dispatcher dispatcher(*services, startup::build_registry(), std::make_shared<app::TaskPool>(2));
    testhost::ShellOperations shell(**services);

    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(32); };

    const std::string shim = read_whole(std::filesystem::path(VELMORA_TESTHOST_DIR) / "bridge_shim.js");
    server.Get("/__velmora_bridge.js", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(shim, "text/javascript");
    });

    server.Get("/__velmora/events", [hub](const httplib::Request& req, httplib::Response& res) {
        auto client = hub->open(req.get_param_value("client"));
        res.set_header("Cache-Control", "no-store");
        res.set_chunked_content_provider(
            "text/event-stream",
            [client](std::size_t, httplib::DataSink& sink) {
                auto messages = client->take(std::chrono::seconds(15));
                if (messages.empty())
                    return sink.write(": keep-alive\n\n", 14);
                for (auto& message : messages) {
                    std::string frame = "data: " + message + "\n\n";
                    if (!sink.write(frame.data(), frame.size()))
                        return false;
                }
                return true;
            },
            [hub, client](bool) { hub->close(client); });
    });

    server.Post("/__velmora/invoke", [&](const httplib::Request& req, httplib::Response& res) {
        auto body = json::parse(req.body);
        if (!body || !body->is_object() || !(*body)["cmd"].is_string() || !(*body)["client"].is_string()) {
            res.status = 400;
            res.set_content("bad invoke request", "text/plain");
            return;
        }
        auto client = hub->find((*body)["client"].get<std::string>());
        if (!client) {
            res.status = 409;
            res.set_content("event stream not open", "text/plain");
            return;
        }
        auto id = (*body)["id"];
        auto cmd = (*body)["cmd"].get<std::string>();
        auto answer = [client, id](bool ok, std::string value) {
            std::string message = R"({"kind":"answer","id":)" + id.dump() + R"(,"ok":)" + (ok ? "true" : "false") +
                                  R"(,"value":)" + value + "}";
            client->push(std::move(message));
        };
        std::string args = (*body)["args"].dump();
        if (cmd.starts_with("plugin:")) {
            shell.call(cmd, args, answer);
        } else {
            dispatcher.dispatch_or_reject(app::CommandCall{cmd, args, false, app::Caller::MainPage, answer});
        }
        res.status = 202;
    });

    // The interface's files; index.html gets the bridge shim ahead of the page's own scripts.
    server.Get(R"(/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        std::string rel = req.matches[1];
        if (rel.empty())
            rel = "index.html";
        auto path = std::filesystem::weakly_canonical(ui_dir / rel);
        auto base = ui_dir.string();
        if (path.string().compare(0, base.size(), base) != 0 || !std::filesystem::is_regular_file(path)) {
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
        res.set_header("Content-Security-Policy", content_security_policy);
        res.set_header("Cache-Control", "no-store");
        res.set_content(content, content_type(path));
    });

    int bound = port ? (server.bind_to_port("127.0.0.1", port) ? port : -1) : server.bind_to_any_port("127.0.0.1");
    if (bound <= 0) {
        std::fprintf(stderr, "cannot bind 127.0.0.1:%d\n", port);
        return 1;
    }
    std::printf("listening on http://127.0.0.1:%d/\n", bound);
    std::fflush(stdout);
    server.listen_after_bind();
    return 0;
}
