/*
 * Takes an exclusive flock on a file in the data directory and keeps it through a move-only owner
 * of the descriptor. lock_data_dir tries until its deadline, then either writes its process id
 * into the file or uses lock_holder to name the process in the way. Closing the descriptor
 * releases the lock.
 */
#include "startup/data_dir_lock.hpp"

#include "common/file.hpp"
#include "common/log.hpp"
#include "startup/setup.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace velmora::startup {

// The source is left with -1, which means it owns nothing and closes nothing.
DataDirLock::DataDirLock(DataDirLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

DataDirLock& DataDirLock::operator=(DataDirLock&& other) noexcept {
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

DataDirLock::~DataDirLock() {
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<pid_t> lock_holder(const std::filesystem::path& data_dir) {
    auto text = read_whole_file(data_dir / lock_file_name);
    if (!text)
        return std::nullopt;
    pid_t pid = 0;
    // Parsing stops at the first character that is not part of a number, so text after the id does
    // no harm.
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), pid);
    if (ec != std::errc() || pid <= 0)
        return std::nullopt;
    return pid;
}

Result<DataDirLock> lock_data_dir(const std::filesystem::path& data_dir, std::chrono::milliseconds wait) {
    auto path = data_dir / lock_file_name;
    // O_CLOEXEC keeps the descriptor, and the lock with it, from programs this process starts.
    // O_NOFOLLOW refuses a symbolic link in the file's place.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return fail(ErrorCode::Io, fmt::format("Failed to open the lock file {}: {}", quote_path(path.string()),
                                               std::strerror(errno)));
    // Owned from here on, so every failure below closes the descriptor.
    DataDirLock lock(fd);
    const auto give_up = std::chrono::steady_clock::now() + wait;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return fail(ErrorCode::Io,
                        fmt::format("Failed to lock {}: {}", quote_path(path.string()), std::strerror(errno)));
        // A wait of 0 means a single try; 50 ms means tries at about 0, 20, 40 and 60 ms.
        if (std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        auto holder = lock_holder(data_dir);
        return fail(ErrorCode::Validation,
                    fmt::format("Velmora is already running with the library at {}{}; only one program at a time "
                                "may open it.",
                                quote_path(data_dir.string()),
                                holder ? fmt::format(" (process {})", *holder) : std::string()));
    }
    // The holder's process id, for the message a second start shows; the lock does not depend on it.
    auto pid = std::to_string(::getpid());
    // Truncated first, or "99" written over "12345" would read as 99345.
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.data(), pid.size(), 0) != static_cast<ssize_t>(pid.size()))
        log::warn(log::root_target, "Failed to write the process id into {}: {}", quote_path(path.string()),
                  std::strerror(errno));
    return lock;
}

} // namespace velmora::startup
