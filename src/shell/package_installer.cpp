/*
 * Replaces an installed program tree with the one in a zstd-compressed tar held in memory.
 * install_package unpacks into a new directory beside the installed one, looks for the program
 * file there, and then exchanges the two directories by name. Until that exchange the installed
 * tree is not touched, so an earlier failure just deletes the new directory. install_root_of finds
 * the tree to which an executable belongs.
 */
#include "shell/package_installer.hpp"

#include "common/log.hpp"
#include "common/uuid.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <memory>
#include <optional>

namespace velmora::shell {

namespace fs = std::filesystem;

namespace {

struct ReaderFree {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriterFree {
    void operator()(archive* a) const { archive_write_free(a); }
};

std::string archive_message(archive* a) {
    const char* text = archive_error_string(a);
    return text ? text : "unknown archive error";
}

// A path inside the tree: relative, without "..". Entries are re-rooted under the new tree, so this
// check (and libarchive's refusal to write through links) keeps every file inside it.
bool is_inside(std::string_view name) {
    if (name.empty() || name.front() == '/')
        return false;
    // Compares whole path parts: "a/../b" is refused, while "a..b/c" passes.
    for (const auto& part : fs::path(name))
        if (part == "..")
            return false;
    return true;
}

// Unpacks into `target`.
Result<void> unpack(std::string_view package, const fs::path& target) {
    std::unique_ptr<archive, ReaderFree> reader(archive_read_new());
    archive_read_support_filter_zstd(reader.get());
    archive_read_support_format_tar(reader.get());
    // libarchive reads the buffer in place, so package must stay valid until the reader is freed.
    if (archive_read_open_memory(reader.get(), package.data(), package.size()) != ARCHIVE_OK)
        return fail(ErrorCode::Io, "The update package cannot be read: " + archive_message(reader.get()));

    std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
    archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_SYMLINKS);
    archive_write_disk_set_standard_lookup(writer.get());

    archive_entry* entry = nullptr;
    while (true) {
        int rc = archive_read_next_header(reader.get(), &entry);
        if (rc == ARCHIVE_EOF)
            break;
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return fail(ErrorCode::Io, "The update package cannot be read: " + archive_message(reader.get()));
        // An entry without a path name becomes the empty string, which is_inside refuses.
        std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
        if (!is_inside(name))
            return fail(ErrorCode::Io, "The update package holds a path outside its tree: " + name);
        archive_entry_set_pathname(entry, (target / name).c_str());
        // A hard link names its target by the path inside the archive, so it needs the same check
        // and the same new root as the entry; otherwise the target would be looked up from the
        // working directory.
        if (const char* link = archive_entry_hardlink(entry)) {
            if (!is_inside(link))
                return fail(ErrorCode::Io, std::string("The update package holds a link outside its tree: ") + link);
            archive_entry_set_hardlink(entry, (target / link).c_str());
        }
        rc = archive_write_header(writer.get(), entry);
        if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN)
            return fail(ErrorCode::Io, "The update package cannot be unpacked: " + archive_message(writer.get()));
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        // Each block carries its own offset, so gaps in sparse files are kept. The loop has to end
        // with ARCHIVE_EOF; other codes are treated as a failed read.
        while ((rc = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return fail(ErrorCode::Io, "The update package cannot be unpacked: " + archive_message(writer.get()));
        }
        if (rc != ARCHIVE_EOF)
            return fail(ErrorCode::Io, "The update package cannot be read: " + archive_message(reader.get()));
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return fail(ErrorCode::Io, "The update package cannot be unpacked: " + archive_message(writer.get()));
    }
    // Closing applies directory times and permissions that libarchive puts off until the contents
    // are written, so its result counts too.
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return fail(ErrorCode::Io, "The update package cannot be unpacked: " + archive_message(writer.get()));
    return {};
}

} // namespace

Result<void> install_package(std::string_view package, const fs::path& install_root) {
    std::error_code ec;
    if (!fs::is_directory(install_root, ec))
        return fail(ErrorCode::Io, fmt::format("The install folder {} does not exist", install_root.string()));
    auto root = install_root.lexically_normal();
    // A trailing slash leaves an empty last part: "/opt/app/" becomes "/opt/app" here, so that the
    // parent taken below is "/opt" and not "/opt/app".
    if (!root.has_filename())
        root = root.parent_path();
    // A sibling directory, since the exchange below cannot cross filesystems; for "/opt/app" it is
    // "/opt/.app.update-" followed by a uuid.
    auto staging = root.parent_path() / fmt::format(".{}.update-{}", root.filename().string(), new_uuid_v4());
    if (!fs::create_directory(staging, ec))
        return fail(ErrorCode::Io, fmt::format("Cannot create {}: {}", staging.string(), ec.message()));
    auto discard = [&](Error error) {
        std::error_code ignored;
        fs::remove_all(staging, ignored);
        return std::unexpected(std::move(error));
    };

    if (auto unpacked = unpack(package, staging); !unpacked)
        return discard(unpacked.error());
    if (!fs::is_regular_file(staging / installed_program, ec))
        return discard(Error(ErrorCode::Io, fmt::format("The update package holds no {}", installed_program)));

    // One atomic exchange: the new tree takes the old one's name and the old tree the staging name.
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, root.c_str(), RENAME_EXCHANGE) != 0) {
        int error_number = errno;
        return discard(
            Error(ErrorCode::Io, fmt::format("Cannot swap in the new version: {}", std::strerror(error_number))));
    }
    // After the exchange the staging path names the old tree. The new version is already in place,
    // so failing to delete the old one is logged and not returned as an error.
    fs::remove_all(staging, ec);
    if (ec)
        log::warn(log::target<"updater">, "could not remove the old version at {}: {}", staging.string(), ec.message());
    return {};
}

// Goes by the layout alone: "/opt/app/bin/x" gives "/opt/app" if "/opt/app/share/velmora" is a
// directory. With another folder name than "bin", or without that directory, the result is empty.
std::optional<fs::path> install_root_of(const fs::path& executable) {
    auto bin = executable.parent_path();
    if (bin.filename() != "bin")
        return std::nullopt;
    auto root = bin.parent_path();
    std::error_code ec;
    if (!fs::is_directory(root / "share" / "velmora", ec))
        return std::nullopt;
    return root;
}

} // namespace velmora::shell
