/*
 * A check fetches the manifest, lets read_manifest decide whether it offers something newer, and
 * stores the outcome in m_found. An install starts from that stored outcome, or runs a check
 * itself, then collects the package in memory, verifies it and hands it to the installer. The
 * mutex guards m_found alone and is not held during network work. The two JSON functions turn the
 * results into text for the page.
 */
#include "shell/updater.hpp"

#include "common/http_client.hpp"
#include "common/json.hpp"
#include "shell/minisign.hpp"
#include "shell/package_installer.hpp"
#include "shell/version.hpp"

#include <charconv>
#include <fmt/format.h>
#include <strings.h>

namespace velmora::shell {

namespace {

bool is_web_url(std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://");
}

// Faults in the manifest's content carry the Json code; failed transfers carry Network.
std::unexpected<Error> manifest_error(std::string_view what) {
    return fail(ErrorCode::Json, fmt::format("Invalid update manifest: {}", what));
}

} // namespace

Result<std::optional<UpdateInfo>> read_manifest(std::string_view manifest_json, std::string_view current_version) {
    auto parsed = json::parse(manifest_json);
    if (!parsed)
        return manifest_error(parsed.error().message);
    const auto& manifest = *parsed;
    if (!manifest.is_object() || !manifest.contains("version") || !manifest["version"].is_string())
        return manifest_error("no version");
    auto remote_text = manifest["version"].get<std::string>();
    auto remote = parse_version(remote_text);
    if (!remote)
        return manifest_error(remote.error().message);
    auto current = TRY(parse_version(current_version));
    // An equal or older version is a success holding no update. This is decided before the package
    // entry is read, so such a manifest may lack one for this platform.
    if (compare_versions(*remote, current) <= 0)
        return std::optional<UpdateInfo>{};

    UpdateInfo info;
    // One leading v is dropped: "v1.5.0" is kept as "1.5.0".
    info.version = remote_text.starts_with('v') ? remote_text.substr(1) : remote_text;
    if (manifest.contains("notes") && manifest["notes"].is_string())
        info.notes = manifest["notes"].get<std::string>();
    const auto* platforms = manifest.contains("platforms") ? &manifest["platforms"] : nullptr;
    if (!platforms || !platforms->is_object() || !platforms->contains(update_platform))
        return manifest_error(fmt::format("no package for {}", update_platform));
    const auto& entry = (*platforms)[update_platform];
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
        !entry["signature"].is_string())
        return manifest_error(fmt::format("the {} entry needs a url and a signature", update_platform));
    info.url = entry["url"].get<std::string>();
    info.signature = entry["signature"].get<std::string>();
    if (!is_web_url(info.url))
        return manifest_error("the package address is not an http or https address");
    return std::optional<UpdateInfo>(std::move(info));
}

Result<std::optional<UpdateInfo>> Updater::check() {
    if (m_config.endpoint.empty())
        return fail("Updates are turned off in this build");
    http::Client client;
    auto reply = client.send(http::Request{.url = m_config.endpoint, .follow_redirects = true});
    if (!reply)
        return fail(ErrorCode::Network, "Could not fetch the update manifest: " + reply.error().message);
    if (!reply->success())
        return fail(ErrorCode::Network,
                    "Could not fetch the update manifest: HTTP " + http::status_text(reply->status));
    auto found = TRY(read_manifest(reply->body, m_config.current_version));
    // Stored last, so a failed check leaves the earlier find in place, while a successful check
    // without an update clears it.
    std::lock_guard lock(m_mutex);
    m_found = found;
    return found;
}

Result<void> Updater::download_and_install(const std::function<void(const UpdateProgress&)>& progress) {
    // Refuse before downloading anything when there is no installed tree to replace.
    if (!m_config.install_root)
        return fail("Updates can only be installed into an installed copy of the program");
    // Works on a copy, so the lock is released before the download. check() takes the same
    // non-recursive mutex, so calling it inside this scope would deadlock.
    std::optional<UpdateInfo> update;
    {
        std::lock_guard lock(m_mutex);
        update = m_found;
    }
    if (!update) {
        update = TRY(check());
        if (!update)
            return fail("No update is available");
    }

    http::Client client;
    auto stream = client.open(http::Request{.url = update->url, .follow_redirects = true});
    if (!stream)
        return fail(ErrorCode::Network, "Could not download the update: " + stream.error().message);
    // The body belongs to stream, which must stay alive until the last chunk is read.
    auto& body = **stream;
    if (!body.success())
        return fail(ErrorCode::Network, "Could not download the update: HTTP " + http::status_text(body.status()));

    // The length only informs the progress report and does not limit the download. A value of
    // "1048576" is reported as that number; one that does not start with a digit leaves the length
    // unset.
    UpdateProgress started{UpdateProgress::Kind::Started};
    for (const auto& header : body.headers()) {
        std::uint64_t length = 0;
        const auto& value = header.value;
        if (strcasecmp(header.name.c_str(), "Content-Length") == 0 &&
            std::from_chars(value.data(), value.data() + value.size(), length).ec == std::errc())
            started.content_length = length;
    }
    progress(started);
    std::string package;
    // A chunk has three outcomes: an error ends the install, an empty optional marks the end of
    // the body, and anything else is data to append.
    while (true) {
        auto chunk = body.next_chunk();
        if (!chunk)
            return fail(ErrorCode::Network, "Could not download the update: " + chunk.error().message);
        if (!*chunk)
            break;
        package += **chunk;
        // Reports the size of this chunk, not a running total: after chunks of 4096 and 1000 bytes
        // the second report says 1000.
        progress(UpdateProgress{UpdateProgress::Kind::Progress, std::nullopt, (*chunk)->size()});
    }

    // Nothing of the package is unpacked before its signature is checked.
    TRY(verify_minisign(package, update->signature, m_config.public_key));
    TRY(install_package(package, *m_config.install_root));
    {
        // Forgotten only after a successful install, so the next call checks again, while a failed
        // attempt keeps the find for a retry.
        std::lock_guard lock(m_mutex);
        m_found.reset();
    }
    progress(UpdateProgress{UpdateProgress::Kind::Finished});
    return {};
}

std::string Updater::check_answer_json(const std::optional<UpdateInfo>& update) {
    if (!update)
        return "null";
    json::ordered answer;
    answer["version"] = update->version;
    // Without notes the body key is left out instead of being sent as null.
    if (update->notes)
        answer["body"] = *update->notes;
    return json::compact(answer);
}

std::string Updater::progress_json(const UpdateProgress& progress) {
    json::ordered payload;
    switch (progress.kind) {
    case UpdateProgress::Kind::Started:
        payload["event"] = "Started";
        // Made an object up front, so data is {} when the length is unknown. Finished carries no
        // data key.
        payload["data"] = json::ordered::object();
        if (progress.content_length)
            payload["data"]["contentLength"] = *progress.content_length;
        break;
    case UpdateProgress::Kind::Progress:
        payload["event"] = "Progress";
        payload["data"] = {{"chunkLength", progress.chunk_length}};
        break;
    case UpdateProgress::Kind::Finished:
        payload["event"] = "Finished";
        break;
    }
    return json::compact(payload);
}

} // namespace velmora::shell
