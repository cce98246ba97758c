/*
 * Opens a ZIP file for reading and hands out its entries whole, while bounding how much they may
 * expand. Opening checks the file through its descriptor before libzip sees it, and derives a
 * limit on the total expansion from the file's size. Reading tests an entry's declared size and
 * then the bytes that really come out, and a successful read adds to a running total, so earlier
 * reads leave less for later ones. A separate helper turns a relative path into the form entry
 * names take.
 */
#include "files/zip_reader.hpp"

#include "common/file.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace velmora::files {

namespace {

std::string zip_error_text(int code) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return text;
}

} // namespace

// Resolves the path by its text alone: "a/b/../c.xml" gives "a/c.xml", while "a/../../c.xml"
// climbs above the root and gives nothing. Leading, doubled and trailing slashes vanish, and an
// empty path gives an empty name, not a failure.
std::optional<std::string> entry_name_of(std::string_view path) {
    std::vector<std::string_view> segments;
    while (true) {
        auto slash = path.find('/');
        auto segment = path.substr(0, slash);
        if (segment == "..") {
            if (segments.empty())
                return std::nullopt;
            segments.pop_back();
        } else if (!segment.empty() && segment != ".") {
            segments.push_back(segment);
        }
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    std::string name;
    for (auto segment : segments) {
        if (!name.empty())
            name += '/';
        name += segment;
    }
    return name;
}

void ZipReader::Closer::operator()(zip* archive) const {
    zip_discard(archive); // opened read-only: nothing to write back
}

ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

std::expected<ZipReader, ZipReader::OpenError> ZipReader::open(const std::filesystem::path& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would hang here, before the file type
    // could be checked.
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.is_open())
        return std::unexpected(OpenError{Failure::File, os_error_text(errno)});
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(OpenError{Failure::File, os_error_text(errno)});
    if (S_ISDIR(info.st_mode))
        return std::unexpected(OpenError{Failure::File, os_error_text(EISDIR)});
    if (!S_ISREG(info.st_mode))
        return std::unexpected(OpenError{Failure::File, os_error_text(not_regular_file)});
    if (static_cast<std::uint64_t>(info.st_size) > max_archive_bytes)
        return std::unexpected(OpenError{Failure::Archive, "the file is larger than 512 MiB"});

    // The archive owns the descriptor it is opened on once it opens, so it gets a duplicate of ours.
    int owned = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0);
    if (owned < 0)
        return std::unexpected(OpenError{Failure::File, os_error_text(errno)});
    int error_code = 0;
    zip* archive = zip_fdopen(owned, ZIP_CHECKCONS, &error_code);
    // On failure libzip has not taken the duplicate, so it is closed here.
    if (!archive) {
        ::close(owned);
        return std::unexpected(OpenError{Failure::Archive, zip_error_text(error_code)});
    }
    // The limit grows with the archive's size from a fixed allowance, which leaves room for small
    // files, up to a fixed cap.
    auto total_limit = std::min(max_total_bytes, total_ratio_free_bytes + max_total_expansion_ratio *
                                                                              static_cast<std::uint64_t>(info.st_size));
    return ZipReader(archive, total_limit);
}

Result<std::optional<std::string>> ZipReader::read(std::string_view name) {
    std::string entry_name(name);
    zip_int64_t index = zip_name_locate(m_archive.get(), entry_name.c_str(), 0);
    if (index < 0)
        return std::optional<std::string>{};
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(m_archive.get(), static_cast<zip_uint64_t>(index), 0, &stat) != 0)
        return fail(ErrorCode::Io, zip_strerror(m_archive.get()));
    auto too_large = [&](std::uint64_t expanded) -> std::optional<std::string> {
        if (expanded > max_entry_bytes)
            return fmt::format("the entry {} expands beyond 256 MiB", entry_name);
        // Without a known packed size the ratio test is skipped; a packed size of 0 counts as 1.
        if (expanded > ratio_free_bytes && (stat.valid & ZIP_STAT_COMP_SIZE) &&
            expanded > max_expansion_ratio * std::max<std::uint64_t>(stat.comp_size, 1))
            return fmt::format("the entry {} expands to more than 200 times its packed size", entry_name);
        if (m_total_read + expanded > m_total_limit)
            return fmt::format("the entries expand to more than {} MiB in all, far more than a file of this size "
                               "holds (at the entry {})",
                               m_total_limit >> 20, entry_name);
        return std::nullopt;
    };
    std::uint64_t declared = (stat.valid & ZIP_STAT_SIZE) ? stat.size : 0;
    if (auto refused = too_large(declared))
        return fail(ErrorCode::Validation, *refused);

    zip_file_t* file = zip_fopen_index(m_archive.get(), static_cast<zip_uint64_t>(index), 0);
    if (!file)
        return fail(ErrorCode::Io, zip_strerror(m_archive.get()));
    std::string data;
    data.reserve(declared);
    char buffer[64 * 1024];
    while (true) {
        zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
        if (n < 0) {
            std::string message = zip_error_strerror(zip_file_get_error(file));
            zip_fclose(file);
            return fail(ErrorCode::Io, message);
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
        // The declared size may be false, so the real one is tested after each chunk; data
        // overshoots a limit by at most one 64 KiB buffer.
        if (auto refused = too_large(data.size())) {
            zip_fclose(file);
            return fail(ErrorCode::Validation, *refused);
        }
    }
    zip_fclose(file);
    // Added only after the last chunk: too_large already counts data.size() on top of the total,
    // so adding earlier would count bytes twice. Reading the same entry again counts it again.
    m_total_read += data.size();
    return std::optional<std::string>(std::move(data));
}

} // namespace velmora::files
