// The file commands of the interface: the two native dialogs, reading a file as text or bytes, and
// writing a text to a file. Paths are taken as the page sends them: the page is our own, and only it
// may call commands.
#pragma once

#include "app/command.hpp"
#include "common/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::files {

void register_file_commands(app::CommandRegistry& registry);

// The largest file the page reads as bytes (a PDF to import): the page refuses a larger one anyway, and its
// answer, one number per byte, is several times the file's size.
inline constexpr std::size_t max_binary_file_bytes = std::size_t(100) << 20;

Result<std::string> read_text_file(const std::filesystem::path& path);
// Refuses a file over max_binary_file_bytes without reading it.
Result<std::vector<std::uint8_t>> read_binary_file(const std::filesystem::path& path);
// Replaces the file's whole content. A temporary file beside the target is written, flushed to disk
// and renamed over it, so a failed write leaves the earlier content as it was.
Result<void> write_file_atomic(const std::filesystem::path& path, std::string_view content);

} // namespace velmora::files
