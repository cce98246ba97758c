// What the end of a ZIP file says about its central directory, read before libzip parses the file: how
// many entries it holds (libzip keeps each in memory, so a restore bounds them first) and each name
// exactly as stored (libzip shows a NUL inside a name as a space).
#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace velmora::files {

// A library holds a database and a vector store of a few files; far more entries are no library.
inline constexpr std::uint64_t max_archive_entries = 10000;

struct CentralDirectory {
    std::uint64_t entries = 0;
    // None when the directory cannot be walked here (ZIP64 for one); libzip's names serve then.
    std::optional<std::vector<std::string>> names;
};

// Fails only when the file cannot be read; a file without an end record gives no entries, and libzip
// then says what is wrong with it.
Result<CentralDirectory> read_central_directory(const std::filesystem::path& zip_path);

} // namespace velmora::files
