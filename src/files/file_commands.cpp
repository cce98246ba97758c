#include "files/file_commands.hpp"

#include "app/result_json.hpp"
#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "files/dialog_service.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::files {

namespace {

// Closes a descriptor on every path out of a function.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    int get() const { return m_fd; }
    // Closes now, so a failing close can be reported.
    int close() {
        int rc = ::close(m_fd);
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

std::unexpected<Error> os_failure(int error_number) {
    return fail(ErrorCode::Io, os_error_text(error_number));
}

Result<std::string> read_all(const std::filesystem::path& path) {
    // Opened without waiting, so a pipe with no writer cannot hold the task; only regular files are read
    // (a pipe, socket or device may never end). Folders keep the system's own "Is a directory".
    FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return os_failure(errno);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return os_failure(errno);
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode))
        return fail(ErrorCode::Io, "not a regular file (a pipe, socket or device cannot be read)");
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    std::string data;
    char buffer[64 * 1024];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return os_failure(errno); // a folder opens but fails here with "Is a directory"
        }
        if (n == 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        ssize_t n = ::write(fd, content.data(), content.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        content.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace

std::string os_error_text(int error_number) {
    return fmt::format("{} (os error {})", std::strerror(error_number), error_number);
}

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto data = read_all(path);
    if (!data)
        return fail(ErrorCode::Io, "Failed to read file: " + data.error().message);
    if (!unicode::is_valid_utf8(*data))
        return fail(ErrorCode::Io, "Failed to read file: stream did not contain valid UTF-8");
    return std::move(*data);
}

Result<std::vector<std::uint8_t>> read_binary_file(const std::filesystem::path& path) {
    auto data = read_all(path);
    if (!data)
        return fail(ErrorCode::Io, "Failed to read binary file: " + data.error().message);
    return std::vector<std::uint8_t>(data->begin(), data->end());
}

Result<void> write_file_atomic(const std::filesystem::path& requested, std::string_view content) {
    // Write through a link to the file it names, so the link stays a link.
    std::filesystem::path path = requested;
    std::error_code ec;
    if (std::filesystem::is_symlink(requested, ec)) {
        auto resolved = std::filesystem::weakly_canonical(requested, ec);
        if (!ec)
            path = resolved;
    }

    struct stat existing {};
    bool exists = ::stat(path.c_str(), &existing) == 0;
    if (exists && S_ISDIR(existing.st_mode))
        return os_failure(EISDIR);
    // The rename would replace a file we may not write to; refuse as writing in place would.
    if (exists && ::access(path.c_str(), W_OK) != 0)
        return os_failure(errno);

    auto directory = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto temporary = directory / fmt::format(".{}.{}.tmp", path.filename().string(), new_uuid_v4().substr(0, 8));
    // 0666 before the umask: the default permissions of a new file.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return os_failure(errno); // a missing folder fails here, before anything exists
    auto discard = [&](int error_number) {
        ::unlink(temporary.c_str());
        return os_failure(error_number);
    };
    if (exists && ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
        return discard(errno);
    if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0)
        return discard(errno);
    if (fd.close() != 0)
        return discard(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return discard(errno);
    // Make the rename itself durable; the content is already safe if this fails.
    FileDescriptor dir_fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0)
        ::fsync(dir_fd.get());
    return {};
}

void register_file_commands(app::CommandRegistry& registry) {
    registry.add("open_file_dialog", [](app::CommandContext& ctx) -> Result<std::string> {
        auto label = TRY(ctx.args.optional_text("label"));
        auto extensions = TRY(ctx.args.optional_text_list("extensions"));
        // Both or nothing: a label or a list given alone falls back to the JSON filter.
        FileFilter filter{"JSON Files", {"json"}};
        if (label && extensions)
            filter = FileFilter{std::move(*label), std::move(*extensions)};
        auto chosen = ctx.services.dialogs.open_file(filter);
        return chosen ? app::json_text(*chosen) : app::json_null();
    });
    registry.add("save_file_dialog", [](app::CommandContext& ctx) -> Result<std::string> {
        auto suggested = TRY(ctx.args.text("defaultFilename"));
        auto chosen = ctx.services.dialogs.save_file(suggested);
        return chosen ? app::json_text(*chosen) : app::json_null();
    });
    registry.add("read_file", [](app::CommandContext& ctx) -> Result<std::string> {
        auto path = TRY(ctx.args.text("path"));
        auto text = TRY(read_text_file(path));
        return app::json_text(text);
    });
    registry.add("read_file_binary", [](app::CommandContext& ctx) -> Result<std::string> {
        auto path = TRY(ctx.args.text("path"));
        auto bytes = TRY(read_binary_file(path));
        return app::json_bytes(bytes);
    });
    registry.add("write_file", [](app::CommandContext& ctx) -> Result<std::string> {
        auto path = TRY(ctx.args.text("path"));
        auto content = TRY(ctx.args.text("content"));
        TRY(write_file_atomic(path, content));
        return app::json_null();
    });
}

} // namespace velmora::files
