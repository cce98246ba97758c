/*
 * Publishes a release by scripting two GET routes of the loopback service: the manifest, whose url
 * points back to this server, and the package itself. Each script holds a single reply, which
 * repeats until the next publish.
 */
#include "fakes/update_server.hpp"

#include <nlohmann/json.hpp>

namespace velmora::testing {

void UpdateServer::publish(const Release& release) {
    nlohmann::ordered_json manifest;
    manifest["version"] = release.version;
    if (release.notes)
        manifest["notes"] = *release.notes;
    manifest["pub_date"] = "2026-12-01T12:00:00Z";
    manifest["platforms"]["linux-x86_64"] = {{"url", m_service.base() + package_path},
                                             {"signature", release.signature}};
    publish_manifest(manifest.dump());

    Reply package;
    package.content_type = "application/zstd";
    package.chunked = release.unknown_length;
    // Several pieces, so a download reports more than one step of progress.
    const std::size_t piece = release.package.size() / 3 + 1;
    // A 10-byte package gives a step of 10 / 3 + 1 = 4 and pieces of 4, 4 and 2 bytes. Without the
    // + 1, a 2-byte package would step by 0 and never finish.
    for (std::size_t offset = 0; offset < release.package.size(); offset += piece)
        package.pieces.push_back(release.package.substr(offset, piece));
    m_service.script("GET", package_path, {package});
}

void UpdateServer::publish_manifest(std::string body, int status) {
    m_service.script("GET", manifest_path, {Reply::json(std::move(body), status)});
}

} // namespace velmora::testing
