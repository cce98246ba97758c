// One process per data directory. Two processes on one library would each keep their own index in
// memory, autosave their own copy of an open chapter over the other's, and swap in a restore while
// the other still writes to the replaced file. The lock is an flock on a file in the directory, held
// by an open descriptor for the life of the process: the kernel lets it go when the process ends, even
// by kill -9, so a lock left by a dead process never blocks the next start.
#pragma once

#include "common/result.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace velmora::startup {

inline constexpr const char* lock_file_name = "velmora.lock";

class DataDirLock {
public:
    DataDirLock(DataDirLock&& other) noexcept;
    DataDirLock& operator=(DataDirLock&& other) noexcept;
    DataDirLock(const DataDirLock&) = delete;
    DataDirLock& operator=(const DataDirLock&) = delete;
    ~DataDirLock();

private:
    friend Result<DataDirLock> lock_data_dir(const std::filesystem::path& data_dir, std::chrono::milliseconds wait);
    explicit DataDirLock(int fd) : m_fd(fd) {}
    int m_fd = -1;
};

// Takes the lock of the directory, which must already exist, waiting up to `wait` for a holder to end.
// Fails with ErrorCode::Validation and a message naming the directory (and the holder's process id when
// it wrote one) when another process still holds it, and with ErrorCode::Io when the lock file cannot
// be opened.
Result<DataDirLock> lock_data_dir(const std::filesystem::path& data_dir,
                                  std::chrono::milliseconds wait = std::chrono::milliseconds(0));

// The process id the lock's holder wrote into the lock file, if any.
std::optional<pid_t> lock_holder(const std::filesystem::path& data_dir);

} // namespace velmora::startup
