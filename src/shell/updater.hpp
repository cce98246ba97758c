// Self-update: reads the release manifest, compares its version with ours, downloads the package for
// this platform, checks its signature against the release key built into the program and installs it.
//
// Manifest: {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}}}; the
// signature is the base64 text of the package's minisign signature file.
#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::shell {

inline constexpr const char* update_platform = "linux-x86_64";

struct UpdaterConfig {
    std::string endpoint;        // manifest address; empty turns updates off
    std::string public_key;      // base64 of the minisign public-key file
    std::string current_version; // ours
    // The tree to replace; none when the program does not run from an installed tree.
    std::optional<std::filesystem::path> install_root;
};

struct UpdateInfo {
    std::string version;
    std::optional<std::string> notes;
    std::string url;
    std::string signature;
};

// One step of a download, as the page's progress events carry it.
struct UpdateProgress {
    enum class Kind { Started, Progress, Finished } kind;
    std::optional<std::uint64_t> content_length; // Started: none when the server does not say
    std::uint64_t chunk_length = 0;              // Progress
};

class Updater {
public:
    explicit Updater(UpdaterConfig config) : m_config(std::move(config)) {}

    // None when the manifest's version is not newer than ours. Remembers what it found.
    Result<std::optional<UpdateInfo>> check();

    // Downloads, verifies and installs the update the last check found (checking first when there was
    // none). Progress is reported from the calling thread; Finished comes once the update is installed.
    Result<void> download_and_install(const std::function<void(const UpdateProgress&)>& progress);

    // {"version","body"} as the page expects the answer of a check; "null" for none.
    static std::string check_answer_json(const std::optional<UpdateInfo>& update);
    // The payload of one progress event.
    static std::string progress_json(const UpdateProgress& progress);

private:
    UpdaterConfig m_config;
    std::mutex m_mutex;
    std::optional<UpdateInfo> m_found;
};

// Reads a manifest; none when its version is not newer than `current_version`.
Result<std::optional<UpdateInfo>> read_manifest(std::string_view manifest_json, std::string_view current_version);

} // namespace velmora::shell
