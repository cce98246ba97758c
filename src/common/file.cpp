/*
 * Reads whole files through POSIX calls, with a descriptor object that closes itself on each early
 * return. The read without a bound is the bounded one with the largest possible limit, so both
 * share the same checks and loop. Errors come back as an int: errno or a negative marker.
 */
#include "common/file.hpp"

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

FileDescriptor::~FileDescriptor() {
    if (m_fd >= 0)
        ::close(m_fd);
}

int FileDescriptor::close() {
    int rc = ::close(m_fd);
    // Forgotten even when the close failed, so the destructor cannot close a number the system may
    // have handed out again.
    m_fd = -1;
    return rc;
}

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path) {
    return read_whole_file(path, std::numeric_limits<std::size_t>::max());
}

std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes) {
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.is_open())
        return std::unexpected(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(errno);
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return std::unexpected(not_regular_file);
    if (S_ISREG(info.st_mode) && static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return std::unexpected(file_too_large);
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::string data;
    std::array<char, 64 * 1024> buffer{};
    while (true) {
        ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(errno);
        }
        if (n == 0)
            return data;
        // data.size() never exceeds max_bytes, so the subtraction cannot wrap, whereas a sum
        // could. With a bound of 10 and 8 bytes held, a read of 3 is refused because 3 > 2.
        if (static_cast<std::size_t>(n) > max_bytes - data.size())
            return std::unexpected(file_too_large);
        data.append(buffer.data(), static_cast<std::size_t>(n));
    }
}

std::string os_error_text(int error_number) {
    if (error_number == not_regular_file)
        return "not a regular file (a pipe, socket or device cannot be read)";
    return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

} // namespace velmora
