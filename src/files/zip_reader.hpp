// Reads entries of a ZIP file that came from outside (a manuscript the author picked), within limits
// that keep a hostile archive from taking the machine's memory: the file is at most 512 MiB, and an
// entry may expand to at most 256 MiB and, past its first MiB, to at most 200 times its packed size.
// All that one reader reads together (an entry read twice counts twice) may expand to at most 256 MiB
// and, past its first 16 MiB, to at most 50 times the file's size, so many small entries cannot add up
// to what one large entry may not be. Sizes are checked before an entry is read and again while it is
// read, so a header that lies about them gains nothing.
#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct zip;

namespace velmora::files {

inline constexpr std::uint64_t max_archive_bytes = 512ull << 20;
inline constexpr std::uint64_t max_entry_bytes = 256ull << 20;
inline constexpr std::uint64_t max_expansion_ratio = 200;
// Small entries may pack far better than 200 times (a run of spaces, an empty style sheet) without
// costing anything; the ratio applies only to what they expand past this.
inline constexpr std::uint64_t ratio_free_bytes = 1ull << 20;
inline constexpr std::uint64_t max_total_bytes = 256ull << 20;
inline constexpr std::uint64_t total_ratio_free_bytes = 16ull << 20;
inline constexpr std::uint64_t max_total_expansion_ratio = 50;

// An entry name from a path inside the archive: "." segments and empty ones dropped, ".." taken back,
// so "/word/./document.xml" and "OEBPS/../word/document.xml" both name "word/document.xml". None for a
// path that climbs above the root: entries are only looked up by name in the archive, never on disk.
std::optional<std::string> entry_name_of(std::string_view path);

class ZipReader {
public:
    // How opening failed: the file itself could not be opened or read (the operating system's text),
    // or it is no acceptable ZIP file (too large, not a ZIP, damaged).
    enum class Failure { File, Archive };
    struct OpenError {
        Failure failure;
        std::string message;
    };

    static std::expected<ZipReader, OpenError> open(const std::filesystem::path& path);

    ZipReader(ZipReader&&) noexcept;
    ZipReader& operator=(ZipReader&&) noexcept;
    ~ZipReader();

    // The entry's bytes; none when the archive has no entry of exactly that name. Fails on an entry
    // past the limits or whose data is damaged.
    Result<std::optional<std::string>> read(std::string_view name);

private:
    struct Closer {
        void operator()(zip* archive) const;
    };
    ZipReader(zip* archive, std::uint64_t total_limit) : m_archive(archive), m_total_limit(total_limit) {}
    std::unique_ptr<zip, Closer> m_archive;
    std::uint64_t m_total_limit; // bytes that all reads together may expand to
    std::uint64_t m_total_read = 0;
};

} // namespace velmora::files
