// Files through the operating system's own calls: a descriptor that closes itself, and the whole
// content of a file. Failures are the errno, for the caller to word.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

namespace velmora {

// Owns a descriptor (or -1) and closes it on every path out of its scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(m_fd, other.m_fd);
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    int get() const { return m_fd; }
    bool is_open() const { return m_fd >= 0; }
    // Closes now, so that a failing close can be reported: 0, or -1 with errno set.
    int close();

private:
    int m_fd;
};

// What read_whole_file gives for a pipe, socket or device: such a file may never end, so it is not read.
inline constexpr int not_regular_file = -1;
// What read_whole_file gives for a file longer than the caller's bound.
inline constexpr int file_too_large = -2;

// Every byte of a regular file, or the errno of the open or read that failed (a folder opens, then
// fails to read with EISDIR), or not_regular_file. The open does not wait, so a pipe with no writer
// cannot hold the caller.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);
// The same, refusing with file_too_large a file longer than max_bytes: its size is checked before the first
// read, and the reads stop past the bound should the file grow meanwhile.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path, std::size_t max_bytes);

// The operating system's text of an error, then " (os error N)"; for not_regular_file, "not a regular
// file (a pipe, socket or device cannot be read)".
std::string os_error_text(int error_number);

} // namespace velmora
