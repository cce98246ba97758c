/*
 * A fake crash-report endpoint on a local port. The constructor registers the reply for posted
 * envelopes, dsn gives the address a client needs to reach it, and envelopes parses the recorded
 * requests on each call. All three build on the same project value, so the route, the address and
 * the lookup agree.
 */
#include "fakes/crash_collector.hpp"

#include <sstream>

namespace velmora::testing {

namespace {

std::string envelope_path() {
    return std::string("/api/") + CrashCollector::project + "/envelope/";
}

} // namespace

CrashCollector::CrashCollector() {
    m_service.on("POST", envelope_path(), [](const RecordedRequest&) { return Reply::json(R"({"id":"accepted"})"); });
}

std::string CrashCollector::dsn() const {
    return "http://" + std::string(public_key) + "@127.0.0.1:" + std::to_string(m_service.port()) + "/" + project;
}

std::vector<Envelope> CrashCollector::envelopes() const {
    std::vector<Envelope> out;
    for (const auto& request : m_service.requests_to(envelope_path())) {
        Envelope envelope;
        envelope.auth = request.header("x-sentry-auth");
        envelope.content_type = request.header("content-type");
        // Three lines: envelope header, item header, item (its length is in the item header).
        std::istringstream lines(request.body);
        std::string line;
        std::getline(lines, line);
        // The false argument turns exceptions off, so malformed JSON gives a discarded value.
        envelope.header = nlohmann::json::parse(line, nullptr, false);
        std::getline(lines, line);
        envelope.item_header = nlohmann::json::parse(line, nullptr, false);
        // The item starts right after the second newline: header lines of 10 and 20 bytes give
        // offset 32.
        auto offset = static_cast<std::size_t>(lines.tellg());
        std::size_t length = envelope.item_header.value("length", std::size_t{0});
        envelope.event = nlohmann::json::parse(request.body.substr(offset, length), nullptr, false);
        out.push_back(std::move(envelope));
    }
    return out;
}

} // namespace velmora::testing
