/*
 * Gives the page its file dialogs and its reads and writes of files, and offers write_file_atomic
 * to other code. The command bodies take their arguments, call a function or the dialog service,
 * and turn the result into JSON; a dialog that yields no choice gives null, not an error. Reads
 * load the file into memory before checking or converting it. Writes go to a temporary file that
 * is renamed over the target near the end, so the order of steps in write_file_atomic carries its
 * guarantee.
 */
#include "files/file_commands.hpp"

#include "app/result_json.hpp"
#include "common/file.hpp"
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

std::unexpected<Error> os_failure(int error_number) {
    return fail(ErrorCode::Io, os_error_text(error_number));
}

Result<std::string> read_all(const std::filesystem::path& path) {
    auto data = read_whole_file(path);
    if (!data)
        return os_failure(data.error());
    return std::move(*data);
}

// One write may take fewer bytes than asked, so the rest is offered again: of 10 bytes with 4
// taken, the next call gets 6. On false, errno still holds the cause for the caller.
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

Result<std::string> read_text_file(const std::filesystem::path& path) {
    auto data = read_all(path);
    if (!data)
        return fail(ErrorCode::Io, "Failed to read file: " + data.error().message);
    // The text goes to the page inside JSON, which has to be valid Unicode; other bytes are
    // refused rather than repaired.
    if (!unicode::is_valid_utf8(*data))
        return fail(ErrorCode::Io, "Failed to read file: stream did not contain valid UTF-8");
    return std::move(*data);
}

Result<std::vector<std::uint8_t>> read_binary_file(const std::filesystem::path& path) {
    auto data = read_whole_file(path, max_binary_file_bytes);
    if (!data && data.error() == file_too_large)
        return fail(ErrorCode::Io, "Failed to read binary file: the file is larger than 100 MiB");
    if (!data)
        return fail(ErrorCode::Io, "Failed to read binary file: " + os_error_text(data.error()));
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
    // The temporary file sits in the target's own folder because rename cannot cross file systems.
    // For "book.pdf" it is named like ".book.pdf.1a2b3c4d.tmp"; O_EXCL below makes a clash of
    // names an error instead of an overwrite.
    auto temporary = directory / fmt::format(".{}.{}.tmp", path.filename().string(), new_uuid_v4().substr(0, 8));
    // 0666 before the umask: the default permissions of a new file.
    FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd.get() < 0)
        return os_failure(errno); // a missing folder fails here, before anything exists
    // The error number is passed in before unlink runs, so the reported cause is that of the
    // failed step and not one set by the removal.
    auto discard = [&](int error_number) {
        ::unlink(temporary.c_str());
        return os_failure(error_number);
    };
    // A replaced file keeps its permission bits, which would otherwise come from the umask; 07777
    // drops the file type bits from st_mode.
    if (exists && ::fchmod(fd.get(), existing.st_mode & 07777) != 0)
        return discard(errno);
    // The content has to reach the disk before the rename; otherwise a crash could leave the
    // target's name on an empty or partial file.
    if (!write_all(fd.get(), content) || ::fsync(fd.get()) != 0)
        return discard(errno);
    // Some file systems report a failed write only at the close, so its result counts too.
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
