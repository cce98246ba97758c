// A scriptable loopback HTTP server for tests: binds 127.0.0.1 on a free port, records every request
// and answers each route from a queue of scripted replies. A reply can stream its body in pieces (one
// HTTP chunk each), break the connection off part-way, or hold a piece back until the test releases it.
// The server stops when the object is destroyed.
//
// A script in another process drives a fake through its control routes (velmora-fakes opens them; they
// are never recorded):
//   POST   /__script    {"method":"POST","path":"/api/generate","replies":[reply, …]}: as script(); a reply
//                       is {"status","content_type","pieces","chunked","drop_after_pieces","hold_from",
//                       "piece_ms"}, every member optional (200, "application/json", [], false, false,
//                       none, 0); an
//                       empty list hands the route back to the fake's own answer
//   GET    /__requests  every recorded request, oldest first: {"method","path","target","headers","query",
//                       "body","body_base64"}; "body" as text (bytes that are not UTF-8 replaced),
//                       "body_base64" the exact bytes
//   DELETE /__requests  forgets them
//   POST   /__release   sends the pieces held back by "hold_from" in every reply scripted so far
//   GET    /__held      {"held":n}: how many replies wait for /__release now, their first pieces sent
// plus what a fake adds of its own (see fake_model_services.hpp). A control call answers 200 with
// {"ok":true} (or its data), or 400 with {"error":"…"}.
#pragma once

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace velmora::testing {

struct RecordedRequest {
    std::string method;
    std::string path;                           // without the query
    std::string target;                         // path and query as sent
    std::map<std::string, std::string> headers; // names in lower case
    std::map<std::string, std::string> query;   // decoded query parameters
    std::string body;

    std::string header(const std::string& lower_case_name) const;
};

// Held pieces wait here until the test opens the gate; opening it is final.
class Gate {
public:
    void open();
    void wait();
    // The replies waiting here now: a test waits for this instead of for a time.
    int waiting();

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_open = false;
    int m_waiting = 0;
};

struct Reply {
    int status = 200;
    std::string content_type = "application/json";
    // The body in pieces. chunked: every piece is one HTTP chunk, flushed at once; otherwise the pieces
    // are joined and sent whole with a Content-Length.
    std::vector<std::string> pieces;
    bool chunked = false;
    // chunked: the last piece is sent this many more times, so a long body costs the fake one piece.
    std::size_t repeat_last = 0;
    // Closes the connection after the pieces, before the end of the chunked body (a broken-off reply).
    bool drop_after_pieces = false;
    // Pieces from this index on wait for the gate (a slow reply).
    std::size_t hold_from = 0;
    std::shared_ptr<Gate> gate;
    // Milliseconds between two pieces (a model writing at its own pace).
    int piece_ms = 0;
    // Further headers of the reply ("Location" of a redirect).
    std::vector<std::pair<std::string, std::string>> headers;

    static Reply json(std::string body, int status = 200);
    static Reply text(std::string body, int status = 200);
    static Reply stream(std::vector<std::string> pieces, std::string content_type = "text/event-stream");
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class FakeService {
public:
    FakeService();
    virtual ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    // "http://127.0.0.1:PORT"
    std::string base() const;
    int port() const { return m_port; }

    // Answers requests to the path (exact, without query) with the handler; replaces an earlier one.
    void on(const std::string& method, const std::string& path, Handler handler);
    // Answers the next requests to the path with these replies in order; the last one repeats. Takes
    // precedence over a handler.
    void script(const std::string& method, const std::string& path, std::vector<Reply> replies);

    // Serves the control routes above from now on.
    void open_control_routes();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests_to(const std::string& path) const;
    void clear_requests();

protected:
    // A fake's own control routes, consulted after the common ones; none when the route is not one.
    virtual std::optional<Reply> control(const RecordedRequest& request);

private:
    Reply answer(const RecordedRequest& request);
    std::optional<Reply> common_control(const RecordedRequest& request);

    std::unique_ptr<httplib::Server> m_server;
    std::thread m_thread;
    int m_port = 0;
    mutable std::mutex m_mutex;
    std::map<std::string, Handler> m_handlers;
    std::map<std::string, std::vector<Reply>> m_scripts;
    std::vector<RecordedRequest> m_requests;
    bool m_control_open = false;
    // Holds the pieces of replies scripted with "hold_from" until /__release.
    std::shared_ptr<Gate> m_remote_gate = std::make_shared<Gate>();
};

// Control answers.
Reply control_ok(std::string data_json = R"({"ok":true})");
Reply control_error(const std::string& message);

} // namespace velmora::testing
