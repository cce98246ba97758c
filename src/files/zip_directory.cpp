/*
 * Finds the end record of a ZIP file by reading only its tail, takes the entry count from it or
 * from a ZIP64 record, and then walks the directory headers to copy out the stored names. The
 * count is set before the names are tried, so a directory that cannot be walked still reports how
 * many entries it claims. Names are handed over all together or not at all.
 */
#include "files/zip_directory.hpp"

#include "common/file.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::files {

namespace {

constexpr std::size_t end_record = 22;
constexpr std::size_t zip64_locator = 20;
constexpr std::size_t max_comment = 65535;
// The names are read only for directories this small; larger ones are no archive of ours.
constexpr std::uint64_t max_directory_bytes = 16u << 20;

// Little-endian: the hex bytes 34 12 give 0x1234. The casts to an unsigned byte keep values from
// 0x80 up from being sign-extended. The caller must make sure that both bytes exist.
std::uint16_t u16(std::string_view data, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(data[at]) | static_cast<std::uint8_t>(data[at + 1])
                                                                                << 8);
}
std::uint32_t u32(std::string_view data, std::size_t at) {
    return std::uint32_t(u16(data, at)) | std::uint32_t(u16(data, at + 2)) << 16;
}
std::uint64_t u64(std::string_view data, std::size_t at) {
    return std::uint64_t(u32(data, at)) | std::uint64_t(u32(data, at + 4)) << 32;
}

// Gives fewer bytes than asked for, without an error, when the file ends first. pread may also
// return only part of a request, hence the loop.
Result<std::string> read_at(int fd, std::uint64_t offset, std::size_t size) {
    std::string data(size, '\0');
    std::size_t done = 0;
    while (done < size) {
        ssize_t n = ::pread(fd, data.data() + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(ErrorCode::Io, os_error_text(errno));
        }
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    data.resize(done);
    return data;
}

} // namespace

Result<CentralDirectory> read_central_directory(const std::filesystem::path& zip_path) {
    FileDescriptor fd(::open(zip_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.is_open())
        return fail(ErrorCode::Io, os_error_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return fail(ErrorCode::Io, os_error_text(errno));
    auto size = static_cast<std::uint64_t>(info.st_size);
    CentralDirectory directory;
    if (size < end_record)
        return directory;
    // The end record, searched backwards past a comment of at most 65535 bytes.
    std::uint64_t tail_start =
        size > end_record + max_comment + zip64_locator ? size - end_record - max_comment - zip64_locator : 0;
    auto tail = TRY(read_at(fd.get(), tail_start, static_cast<std::size_t>(size - tail_start)));
    // The decrement in the condition makes the first position tail.size() - 22, the last place
    // where a whole record fits, and the final one 0; a 22-byte file gets exactly one try. The
    // match nearest the end wins.
    for (std::size_t at = tail.size() - end_record + 1; at-- > 0;) {
        if (u32(tail, at) != 0x06054b50)
            continue;
        std::uint64_t count = u16(tail, at + 10);
        std::uint64_t directory_size = u32(tail, at + 12);
        std::uint64_t offset = u32(tail, at + 16);
        // A ZIP64 end record, where one is located just before: its count is the one libzip takes.
        if (at >= zip64_locator && u32(tail, at - zip64_locator) == 0x07064b50) {
            auto record_offset = u64(tail, at - zip64_locator + 8);
            auto record = TRY(read_at(fd.get(), record_offset, 56));
            if (record.size() == 56 && u32(record, 0) == 0x06064b50) {
                // The larger count is kept: 3 in the end record and 70000 here give 70000. Names
                // stay unset on this path.
                directory.entries = std::max(count, u64(record, 32));
                return directory;
            }
        }
        directory.entries = count;
        // Both figures come from 32-bit fields, so their 64-bit sum cannot wrap.
        if (directory_size > max_directory_bytes || offset + directory_size > size)
            return directory;
        auto listing = TRY(read_at(fd.get(), offset, static_cast<std::size_t>(directory_size)));
        std::vector<std::string> names;
        std::size_t position = 0;
        for (std::uint64_t index = 0; index < count; ++index) {
            // A header is 46 fixed bytes, then the name, extra field and comment; with an 8-byte
            // name and nothing else, the next one starts 54 bytes on.
            if (position + 46 > listing.size() || u32(listing, position) != 0x02014b50)
                return directory;
            std::size_t name_length = u16(listing, position + 28);
            std::size_t rest = std::size_t(u16(listing, position + 30)) + u16(listing, position + 32);
            if (position + 46 + name_length + rest > listing.size())
                return directory;
            names.emplace_back(listing.substr(position + 46, name_length));
            position += 46 + name_length + rest;
        }
        directory.names = std::move(names);
        return directory;
    }
    return directory;
}

} // namespace velmora::files
