/*
 * Runs a real HTTP server on a free loopback port and answers each request from scripted replies
 * or registered handlers, keeping a record of what came in. Every request of a routed method
 * passes through answer(), which tries the control routes first if they are open, then the script
 * for the route, then its handler. The Reply that comes back is sent either whole or piece by
 * piece, with optional delays, gates and a dropped connection. Server threads and the test share
 * the routes, scripts and records under one mutex, which is released before a handler runs. Gates
 * must be open before the server is stopped.
 */
#include "fakes/fake_service.hpp"

#include "common/json.hpp"
#include "common/unicode.hpp"

#include <httplib.h>
#include <sodium.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

namespace velmora::testing {

namespace {

// A reply that sleeps or waits at a gate keeps its worker. With 24 held at once no worker is left,
// not even for the control route that would release them.
constexpr std::size_t server_workers = 24;

} // namespace

// Names are stored in lower case, so "Content-Type" finds nothing while "content-type" does. A
// missing header and an empty one both give an empty string.
std::string RecordedRequest::header(const std::string& lower_case_name) const {
    auto it = headers.find(lower_case_name);
    return it == headers.end() ? std::string() : it->second;
}

// There is no way back: once open, a gate lets every later wait() through at once. Whoever needs
// to hold replies again needs a new gate.
void Gate::open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
}

void Gate::wait() {
    std::unique_lock lock(m_mutex);
    ++m_waiting;
    // The predicate covers both a gate opened before the wait began and a wake-up without cause.
    m_cv.wait(lock, [&] { return m_open; });
    --m_waiting;
}

// Lets a test find out that a reply has really reached the gate, instead of sleeping and hoping.
int Gate::waiting() {
    std::lock_guard lock(m_mutex);
    return m_waiting;
}

// The body is sent as given and not checked, so a test can also send broken JSON. The content type
// stays at the member's default.
Reply Reply::json(std::string body, int status) {
    Reply reply;
    reply.status = status;
    reply.pieces = {std::move(body)};
    return reply;
}

Reply Reply::text(std::string body, int status) {
    Reply reply = json(std::move(body), status);
    reply.content_type = "text/plain";
    return reply;
}

// Only marks the reply as chunked; gates, delays, repeats and drops are set by the caller on the
// returned value.
Reply Reply::stream(std::vector<std::string> pieces, std::string content_type) {
    Reply reply;
    reply.content_type = std::move(content_type);
    reply.pieces = std::move(pieces);
    reply.chunked = true;
    return reply;
}

FakeService::FakeService() : m_server(std::make_unique<httplib::Server>()) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        // The path is already percent-decoded by the library and carries no query, while the
        // target is the raw text of the request line.
        RecordedRequest recorded{req.method, req.path, req.target, {}, {}, req.body};
        for (auto& [name, value] : req.headers) {
            std::string lower = name;
            // Taken as unsigned char because tolower is undefined for negative values.
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            // A header sent more than once keeps only the last value seen; the query parameters
            // below do likewise.
            recorded.headers[lower] = value;
        }
        for (auto& [name, value] : req.params)
            recorded.query[name] = value;
        Reply reply = answer(recorded);

        res.status = reply.status;
        for (auto& [name, value] : reply.headers)
            res.set_header(name, value);
        // A whole reply is joined and sent with its length. The gate, delay, repeat and drop
        // members are not looked at on this path.
        if (!reply.chunked) {
            std::string body;
            for (auto& piece : reply.pieces)
                body += piece;
            res.set_content(body, reply.content_type.c_str());
            return;
        }
        // The library calls the provider after this handler has returned, so the reply must be
        // owned by the provider and not by this stack frame.
        auto shared = std::make_shared<Reply>(std::move(reply));
        res.set_chunked_content_provider(
            shared->content_type, [shared, index = std::size_t(0)](std::size_t, httplib::DataSink& sink) mutable {
                // Each call sends one piece, and the library calls again until done. The index
                // runs past the pieces for repeats: 2 pieces with repeat_last 49 make 51 writes,
                // the first piece once and the second 50 times. Repeating needs at least one
                // piece.
                if (index < shared->pieces.size() + shared->repeat_last) {
                    // Checked before every piece from hold_from on, but an open gate costs no
                    // time, so one opening lets the whole rest through.
                    if (shared->gate && index >= shared->hold_from)
                        shared->gate->wait();
                    // The first piece is never delayed; the pause lies between pieces.
                    if (shared->piece_ms > 0 && index > 0)
                        std::this_thread::sleep_for(std::chrono::milliseconds(shared->piece_ms));
                    auto& piece = shared->pieces[std::min(index++, shared->pieces.size() - 1)];
                    // A failed write, as when the client has gone, returns false and ends the
                    // stream.
                    return sink.write(piece.data(), piece.size());
                }
                if (shared->drop_after_pieces)
                    return false; // the connection closes without the closing chunk
                sink.done();
                return true;
            });
    };
    // Enough workers that a research run's pages, each held back by a delay, are answered side by side
    // rather than in waves of the library's default (8 on most machines).
    m_server->new_task_queue = [] { return new httplib::ThreadPool(server_workers); };
    // All four methods share one handler for every path, so unknown routes are recorded too. A
    // method not listed, such as PATCH, never reaches answer().
    m_server->Get(".*", handle);
    m_server->Post(".*", handle);
    m_server->Put(".*", handle);
    m_server->Delete(".*", handle);
    // Binding comes before the thread starts, so the port is known and base() is right by the time
    // the constructor returns.
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    // Waits until the server runs, so a test can send its first request straight after
    // construction.
    while (!m_server->is_running())
        std::this_thread::yield();
}

FakeService::~FakeService() {
    {
        // A reply still held back would keep its connection, and so the stop, waiting.
        std::lock_guard lock(m_mutex);
        // Opening the current gate is enough for remotely scripted replies, since a release opens
        // the old gate before replacing it. Gates made elsewhere must be opened by their owners.
        m_remote_gate->open();
    }
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string FakeService::base() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

// The key is method, space and exact path, such as "GET /html/", and a second call for the same
// key replaces the handler. The lock is needed because derived constructors register routes while
// the server is already running.
void FakeService::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handlers[method + " " + path] = std::move(handler);
}

// Replaces what is left of an earlier script. A script wins over a handler for the same route, and
// an empty list gives the route back to the handler.
void FakeService::script(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(m_mutex);
    m_scripts[method + " " + path] = std::move(replies);
}

Reply FakeService::answer(const RecordedRequest& request) {
    if (request.path.starts_with("/__")) {
        bool open = false;
        {
            std::lock_guard lock(m_mutex);
            // Copied out so that the lock is free again: common_control() takes the same mutex,
            // for instance through requests().
            open = m_control_open;
        }
        if (open) {
            // A control request answered here is not recorded. With the routes closed, or no taker
            // for the path, it goes on as an ordinary request.
            if (auto reply = common_control(request))
                return *reply;
            if (auto reply = control(request))
                return *reply;
        }
    }
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        // Recording and choosing the scripted reply share one lock, so parallel requests get their
        // replies in the order in which they were recorded.
        m_requests.push_back(request);
        auto key = request.method + " " + request.path;
        auto script = m_scripts.find(key);
        if (script != m_scripts.end() && !script->second.empty()) {
            Reply reply = script->second.front();
            // The last reply stays and is repeated: a script of 500 then 200 answers 500 once and
            // 200 from then on.
            if (script->second.size() > 1)
                script->second.erase(script->second.begin());
            return reply;
        }
        auto it = m_handlers.find(key);
        if (it == m_handlers.end())
            return Reply::text("no such route", 404);
        // The handler is copied and called without the lock, so it may sleep, or register routes,
        // without blocking other requests.
        handler = it->second;
    }
    return handler(request);
}

// Returns a copy, which later requests do not change.
std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

// Matches the path exactly and without its query, whatever the method.
std::vector<RecordedRequest> FakeService::requests_to(const std::string& path) const {
    std::lock_guard lock(m_mutex);
    std::vector<RecordedRequest> out;
    for (auto& request : m_requests)
        if (request.path == path)
            out.push_back(request);
    return out;
}

void FakeService::clear_requests() {
    std::lock_guard lock(m_mutex);
    m_requests.clear();
}

void FakeService::open_control_routes() {
    std::lock_guard lock(m_mutex);
    m_control_open = true;
}

// The default for fakes without control routes of their own: nullopt means not handled.
std::optional<Reply> FakeService::control(const RecordedRequest&) {
    return std::nullopt;
}

// The argument must already be JSON text; it is sent without a check.
Reply control_ok(std::string data_json) {
    return Reply::json(std::move(data_json));
}

Reply control_error(const std::string& message) {
    return Reply::json(json::ordered{{"error", message}}.dump(), 400);
}

namespace {

std::string base64(const std::string& bytes) {
    // The length macro counts the terminating NUL, so 3 bytes reserve 5 characters and an empty
    // input 1.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating NUL
    return out;
}

// Dumping a string that is not valid UTF-8 throws, so the text members are repaired first. That
// can change bytes, which is why the body is also given in base64 for exact comparison.
json::ordered request_json(const RecordedRequest& request) {
    json::ordered headers = json::ordered::object();
    for (auto& [name, value] : request.headers)
        headers[name] = unicode::to_valid_utf8(value);
    json::ordered query = json::ordered::object();
    for (auto& [name, value] : request.query)
        query[unicode::to_valid_utf8(name)] = unicode::to_valid_utf8(value);
    return json::ordered{{"method", request.method},
                         {"path", unicode::to_valid_utf8(request.path)},
                         {"target", unicode::to_valid_utf8(request.target)},
                         {"headers", std::move(headers)},
                         {"query", std::move(query)},
                         {"body", unicode::to_valid_utf8(request.body)},
                         {"body_base64", base64(request.body)}};
}

// Reads one reply of a script; every member may be left out.
Result<Reply> reply_from_json(const json::ordered& item, const std::shared_ptr<Gate>& gate) {
    if (!item.is_object())
        return fail("a reply is a JSON object");
    Reply reply;
    try {
        reply.status = item.value("status", 200);
        reply.content_type = item.value("content_type", std::string("application/json"));
        reply.pieces = item.value("pieces", std::vector<std::string>{});
        reply.chunked = item.value("chunked", false);
        reply.drop_after_pieces = item.value("drop_after_pieces", false);
        reply.piece_ms = item.value("piece_ms", 0);
        // The gate doubles as the sign that hold_from was given, as 0 is a valid value and holds
        // back even the first piece.
        if (item.contains("hold_from")) {
            reply.hold_from = item["hold_from"].get<std::size_t>();
            reply.gate = gate;
        }
    } catch (const nlohmann::json::exception& e) {
        return fail(std::string("a reply member has the wrong type: ") + e.what());
    }
    if (reply.status < 100 || reply.status > 599)
        return fail("status must lie in 100…599");
    // The whole-reply path would silently ignore these members, so a script that sets them without
    // "chunked" is refused.
    if ((reply.drop_after_pieces || reply.gate || reply.piece_ms) && !reply.chunked)
        return fail("drop_after_pieces, hold_from and piece_ms need a chunked reply");
    if (reply.piece_ms < 0 || reply.piece_ms > 10000)
        return fail("piece_ms must lie in 0…10000");
    return reply;
}

} // namespace

// Returns nullopt for a route it does not know, so that the derived fake's control() gets its
// turn.
std::optional<Reply> FakeService::common_control(const RecordedRequest& request) {
    auto route = request.method + " " + request.path;
    if (route == "GET /__requests") {
        json::ordered out = json::ordered::array();
        for (auto& recorded : requests())
            out.push_back(request_json(recorded));
        return control_ok(out.dump());
    }
    if (route == "DELETE /__requests") {
        clear_requests();
        return control_ok();
    }
    if (route == "POST /__release") {
        std::lock_guard lock(m_mutex);
        // Lets go of everything held now, then puts a fresh gate in place so that scripts loaded
        // later hold again. Scripts loaded before keep the opened gate and no longer wait.
        m_remote_gate->open();
        m_remote_gate = std::make_shared<Gate>();
        return control_ok();
    }
    if (route == "GET /__held") {
        std::lock_guard lock(m_mutex);
        // Counts replies waiting at the current gate, so a test can poll until its reply is held
        // before it acts.
        return control_ok(json::ordered{{"held", m_remote_gate->waiting()}}.dump());
    }
    if (route != "POST /__script")
        return std::nullopt;
    auto body = json::parse(request.body);
    // Dereferences the parsed body, so it may be called only after the checks that parsing
    // succeeded and gave an object; the order of the conditions below sees to that.
    auto member_is = [&](const char* name, auto check) { return body->contains(name) && check((*body)[name]); };
    if (!body || !body->is_object() || !member_is("method", [](auto& v) { return v.is_string(); }) ||
        !member_is("path", [](auto& v) { return v.is_string(); }) ||
        !member_is("replies", [](auto& v) { return v.is_array(); }))
        return control_error(R"(/__script needs {"method":"…","path":"…","replies":[reply, …]})");
    std::shared_ptr<Gate> gate;
    {
        std::lock_guard lock(m_mutex);
        // Taken once, so all the replies of one script share a gate and a single release frees
        // them together.
        gate = m_remote_gate;
    }
    // All replies are read before script() is called, so one bad entry gives a 400 and leaves the
    // route's earlier script as it was.
    std::vector<Reply> replies;
    for (auto& item : (*body)["replies"]) {
        auto reply = reply_from_json(item, gate);
        if (!reply)
            return control_error(reply.error().message);
        replies.push_back(std::move(*reply));
    }
    script((*body)["method"].get<std::string>(), (*body)["path"].get<std::string>(), std::move(replies));
    return control_ok();
}

} // namespace velmora::testing
