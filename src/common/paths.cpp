/*
 * Works out the data directory from the environment or the user database, and the resource
 * directory from the location of the running executable.
 */
#include "common/paths.hpp"

#include "build_config.hpp"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velmora {

Result<std::filesystem::path> app_data_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An empty or relative value counts as unset, so the result never depends on the working
    // directory through this variable.
    if (xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        return std::filesystem::path(xdg) / app_identifier;
    const char* home = std::getenv("HOME");
    if (!home || !*home) {
        if (auto* pw = getpwuid(getuid()))
            home = pw->pw_dir;
    }
    if (!home || !*home)
        return fail(ErrorCode::Io, "unknown data directory");
    return std::filesystem::path(home) / ".local" / "share" / app_identifier;
}

std::filesystem::path resource_dir() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        // For /usr/bin/velmora this gives /usr/share/velmora/resources; a failed lookup falls
        // through to the source tree without throwing.
        auto installed = exe.parent_path().parent_path() / "share" / "velmora" / "resources";
        if (std::filesystem::exists(installed, ec))
            return installed;
    }
    return std::filesystem::path(build::source_dir) / "resources";
}

} // namespace velmora
