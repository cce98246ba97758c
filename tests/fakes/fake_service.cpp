#include "fakes/fake_service.hpp"

#include <httplib.h>

#include <algorithm>
#include <cctype>

namespace velmora::testing {

std::string RecordedRequest::header(const std::string& lower_case_name) const {
    auto it = headers.find(lower_case_name);
    return it == headers.end() ? std::string() : it->second;
}

void Gate::open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_cv.notify_all();
}

void Gate::wait() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [&] { return m_open; });
}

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

Reply Reply::stream(std::vector<std::string> pieces, std::string content_type) {
    Reply reply;
    reply.content_type = std::move(content_type);
    reply.pieces = std::move(pieces);
    reply.chunked = true;
    return reply;
}

FakeService::FakeService() : m_server(std::make_unique<httplib::Server>()) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        RecordedRequest recorded{req.method, req.path, req.target, {}, {}, req.body};
        for (auto& [name, value] : req.headers) {
            std::string lower = name;
            std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
            recorded.headers[lower] = value;
        }
        for (auto& [name, value] : req.params)
            recorded.query[name] = value;
        Reply reply = answer(recorded);

        res.status = reply.status;
        if (!reply.chunked) {
            std::string body;
            for (auto& piece : reply.pieces)
                body += piece;
            res.set_content(body, reply.content_type.c_str());
            return;
        }
        auto shared = std::make_shared<Reply>(std::move(reply));
        res.set_chunked_content_provider(
            shared->content_type, [shared, index = std::size_t(0)](std::size_t, httplib::DataSink& sink) mutable {
                if (index < shared->pieces.size()) {
                    if (shared->gate && index >= shared->hold_from)
                        shared->gate->wait();
                    auto& piece = shared->pieces[index++];
                    return sink.write(piece.data(), piece.size());
                }
                if (shared->drop_after_pieces)
                    return false; // the connection closes without the closing chunk
                sink.done();
                return true;
            });
    };
    m_server->Get(".*", handle);
    m_server->Post(".*", handle);
    m_server->Put(".*", handle);
    m_server->Delete(".*", handle);
    m_port = m_server->bind_to_any_port("127.0.0.1");
    m_thread = std::thread([this] { m_server->listen_after_bind(); });
    while (!m_server->is_running())
        std::this_thread::yield();
}

FakeService::~FakeService() {
    m_server->stop();
    if (m_thread.joinable())
        m_thread.join();
}

std::string FakeService::base() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

void FakeService::on(const std::string& method, const std::string& path, Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handlers[method + " " + path] = std::move(handler);
}

void FakeService::script(const std::string& method, const std::string& path, std::vector<Reply> replies) {
    std::lock_guard lock(m_mutex);
    m_scripts[method + " " + path] = std::move(replies);
}

Reply FakeService::answer(const RecordedRequest& request) {
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        auto key = request.method + " " + request.path;
        auto script = m_scripts.find(key);
        if (script != m_scripts.end() && !script->second.empty()) {
            Reply reply = script->second.front();
            if (script->second.size() > 1)
                script->second.erase(script->second.begin());
            return reply;
        }
        auto it = m_handlers.find(key);
        if (it == m_handlers.end())
            return Reply::text("no such route", 404);
        handler = it->second;
    }
    return handler(request);
}

std::vector<RecordedRequest> FakeService::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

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

} // namespace velmora::testing
