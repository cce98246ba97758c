// Where the program keeps its data and finds its resources.
#pragma once

#include "common/result.hpp"

#include <filesystem>

namespace velmora {

inline constexpr const char* app_identifier = "com.qz.velmora";

// $XDG_DATA_HOME/com.qz.velmora, else ~/.local/share/com.qz.velmora (not created here).
Result<std::filesystem::path> app_data_dir();

// The folder of the program's resources: resources/ beside the installed tree, else the source tree's.
std::filesystem::path resource_dir();

} // namespace velmora
