// Installs an update package (a zstd-compressed tar of the whole install tree) in place of the running
// tree: the package is unpacked into a new folder beside the tree, checked, and the two folders are
// swapped in one atomic rename, so the tree is always either the old one or the new one.
#pragma once

#include "common/result.hpp"

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::shell {

// The file every install tree must hold; a package without it is refused.
inline constexpr const char* installed_program = "bin/velmora";

// install_root: the tree to replace (it must exist). The package must already be verified.
Result<void> install_package(std::string_view package, const std::filesystem::path& install_root);

// The install tree of a program at `executable` (<root>/bin/velmora with <root>/share/velmora beside),
// or none when it runs from somewhere else, such as a build folder.
std::optional<std::filesystem::path> install_root_of(const std::filesystem::path& executable);

} // namespace velmora::shell
