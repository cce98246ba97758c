// A loopback release server: the manifest at /releases/latest.json and the packages it names, as the
// program's updater reads them.
#pragma once

#include "fakes/fake_service.hpp"

#include <optional>
#include <string>

namespace velmora::testing {

struct Release {
    std::string version;
    std::optional<std::string> notes;
    std::string package;   // the bytes served for the package
    std::string signature; // base64 of the signature file, as the manifest carries it
    // Sent in HTTP chunks without a Content-Length, as a server that does not know the size.
    bool unknown_length = false;
};

class UpdateServer {
public:
    static constexpr const char* manifest_path = "/releases/latest.json";
    static constexpr const char* package_path = "/packages/velmora.tar.zst";

    std::string manifest_url() const { return m_service.base() + manifest_path; }
    void publish(const Release& release);
    // Serves this text (or status) as the manifest instead.
    void publish_manifest(std::string body, int status = 200);

    FakeService& service() { return m_service; }

private:
    FakeService m_service;
};

} // namespace velmora::testing
