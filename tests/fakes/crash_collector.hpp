// A loopback crash-report collector: accepts envelopes at /api/<project>/envelope/ and keeps them.
#pragma once

#include "fakes/fake_service.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora::testing {

struct Envelope {
    std::string auth; // the X-Sentry-Auth header
    std::string content_type;
    nlohmann::json header;      // first line
    nlohmann::json item_header; // second line
    nlohmann::json event;       // the event item
};

class CrashCollector {
public:
    static constexpr const char* public_key = "0123456789abcdef0123456789abcdef";
    static constexpr const char* project = "42";

    CrashCollector();

    // The address the client is started with.
    std::string dsn() const;
    std::vector<Envelope> envelopes() const;

    FakeService& service() { return m_service; }

private:
    FakeService m_service;
};

} // namespace velmora::testing
