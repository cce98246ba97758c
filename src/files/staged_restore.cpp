#include "files/staged_restore.hpp"

#include "common/file.hpp"
#include "common/log.hpp"
#include "database/file_check.hpp"
#include "database/init_db.hpp"
#include "files/library_archive.hpp"
#include "rag/vector_store.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <fmt/format.h>
#include <mutex>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

namespace velmora::files {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = log::target<"files::restore">;
constexpr const char* library_folder = "library";
constexpr const char* archive_file_name = "archive.zip";
constexpr const char* ready_marker = "ready";
constexpr const char* swapping_marker = "swapping";
constexpr const char* unopened_marker = "unopened";
constexpr const char* rejected_folder_name = "restore-rejected";
constexpr std::array<const char*, 3> journal_suffixes = {"-journal", "-wal", "-shm"};

std::unexpected<Error> os_failure(int error_number) {
    return fail(ErrorCode::Io, os_error_text(error_number));
}

// Flushes a folder, so the names just created or renamed in it survive a power loss.
void sync_folder(const fs::path& folder) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.is_open())
        ::fsync(fd.get());
}

// Flushes every file and folder below `root`, and `root` itself: only what the restore wrote, not the
// whole file system, whose other writers' data the author should not wait for.
Result<void> sync_tree(const fs::path& root) {
    std::error_code ec;
    std::vector<fs::path> folders{root};
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const bool folder = it->is_directory(ec);
        if (ec)
            break;
        if (folder) {
            folders.push_back(it->path());
            continue;
        }
        FileDescriptor fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.is_open() || ::fdatasync(fd.get()) != 0)
            return os_failure(errno);
    }
    if (ec)
        return os_failure(ec.value());
    // Folders last, deepest first, so each one's entries name files already on the disk.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        FileDescriptor fd(::open(it->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.is_open() || ::fsync(fd.get()) != 0)
            return os_failure(errno);
    }
    return {};
}

Result<void> write_marker(const fs::path& path) {
    FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.is_open() || ::fsync(fd.get()) != 0)
        return os_failure(errno);
    if (fd.close() != 0)
        return os_failure(errno);
    return {};
}

// The two parts of a library a swap replaces, and the database file inside each.
struct LibraryPart {
    const char* name;
    bool is_directory;
    fs::path database; // relative to the part's own path's parent
};

std::array<LibraryPart, 2> library_parts() {
    return {LibraryPart{database::database_file_name, false, database::database_file_name},
            LibraryPart{rag::VectorStore::directory_name, true,
                        fs::path(rag::VectorStore::directory_name) / rag::VectorStore::file_name}};
}

std::error_code system_rename(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec;
}

fs::path journal_of(const fs::path& database, const char* suffix) {
    return database.string() + suffix;
}

// Moves the journals lying beside `from` to lie beside `to`.
std::error_code move_journals(const RenameStep& rename, const fs::path& from, const fs::path& to) {
    std::error_code ec;
    for (auto* suffix : journal_suffixes) {
        if (!fs::exists(fs::symlink_status(journal_of(from, suffix), ec)))
            continue;
        if (auto failed = rename(journal_of(from, suffix), journal_of(to, suffix)))
            return failed;
    }
    return {};
}

// Moves one part of a library. A database file takes its journals along: the file first, so a hot
// journal is never parted from it while the file is still in use at its old place; an interrupted move
// is completed by the next one, which carries journals whose database has already gone.
std::error_code move_part(const RenameStep& rename, const LibraryPart& part, const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(fs::symlink_status(from, ec)))
        if (auto failed = rename(from, to))
            return failed;
    return part.is_directory ? std::error_code{} : move_journals(rename, from, to);
}

// Removes a database file's leftover journals, which belong to no database that will open them.
void remove_journals(const fs::path& database) {
    std::error_code ec;
    for (auto* suffix : journal_suffixes)
        fs::remove(journal_of(database, suffix), ec);
}

// Whether the unpacked archive under `library` is a library this program can open (invariant 2); the
// reason when it is not, for the log.
Result<void> check_unpacked_library(const fs::path& library) {
    std::error_code ec;
    auto database_path = library / database::database_file_name;
    if (!fs::is_regular_file(fs::symlink_status(database_path, ec)))
        return fail("it holds no database file");
    // The archive's journals are not part of any library (ours leaves them out); checked without them,
    // the files must not meet them again once they are in place.
    remove_journals(database_path);
    auto shape = TRY(database::library_schema_shape());
    if (auto checked = database::check_database_file(database_path, shape); !checked)
        return fail(fmt::format("its database is not usable: {}", checked.error().message));

    auto store = library / rag::VectorStore::directory_name;
    auto store_status = fs::symlink_status(store, ec);
    if (!fs::exists(store_status))
        return {};
    if (!fs::is_directory(store_status))
        return fail("its vector store is not a folder");
    auto store_file = store / rag::VectorStore::file_name;
    auto file_status = fs::symlink_status(store_file, ec);
    if (!fs::exists(file_status))
        return {};
    if (!fs::is_regular_file(file_status))
        return fail("its vector store's file is not a file");
    remove_journals(store_file);
    if (auto checked = rag::VectorStore::check_file(store_file); !checked)
        return fail(fmt::format("its vector store is not usable: {}", checked.error().message));
    return {};
}

} // namespace

namespace {

// How far a restore may expand the file it reads: the ZIP inside and the files unpacked from it each at
// most this many times the file's size, past a first allowance. A library's files pack to a third of
// their size or so, and even a database of mostly empty pages stays far below; a file that claims more
// is a bomb, refused before it costs the disk or the time to write it.
constexpr std::uint64_t expansion_ratio = 200;
constexpr std::uint64_t ratio_free_bytes = 256ull << 20;
constexpr std::string_view too_far_message = "This backup expands to far more than its own size and is not restored";

std::uint64_t free_bytes(const fs::path& folder) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0)
        return 0;
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

// The smaller of the expansion bound and the disk's free space, with the refusal that belongs to it.
ExpansionLimit limit_for(std::uint64_t packed_size, const fs::path& folder) {
    auto expansion = ratio_free_bytes + std::min(packed_size, UINT64_MAX / (2 * expansion_ratio)) * expansion_ratio;
    auto space = free_bytes(folder);
    if (expansion <= space)
        return {expansion, std::string(too_far_message)};
    return {space,
            fmt::format("Not enough free disk space to restore this backup: {} MB are free", space / (1024 * 1024))};
}

} // namespace

Result<void> stage_restore(const ZipSource& source, const fs::path& data_dir) {
    // Two restores at once would unpack into one folder.
    static std::mutex staging_mutex;
    std::lock_guard lock(staging_mutex);

    auto staging = data_dir / staging_folder_name;
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (ec)
        return os_failure(ec.value());
    auto unpacked = [&]() -> Result<void> {
        fs::create_directories(staging / library_folder, ec);
        if (ec)
            return os_failure(ec.value());
        // The ZIP lies in the staging folder only while it is unpacked.
        auto zip_path = staging / archive_file_name;
        TRY(source.write(zip_path, limit_for(source.packed_size, staging)));
        auto unpacked =
            BackupManager::extract_archive(zip_path, staging / library_folder, limit_for(source.packed_size, staging));
        fs::remove(zip_path, ec);
        TRY(unpacked);
        if (auto checked = check_unpacked_library(staging / library_folder); !checked) {
            log::warn(target, "Refusing a restore: {}", checked.error().message);
            return fail(std::string(not_a_library_message));
        }
        // Everything unpacked reaches the disk before the marker that lets the next start use it.
        TRY(sync_tree(staging));
        TRY(write_marker(staging / ready_marker));
        sync_folder(staging);
        return {};
    }();
    if (!unpacked) {
        fs::remove_all(staging, ec);
        return unpacked;
    }
    return {};
}

SwapOutcome apply_staged_restore(const fs::path& data_dir, const RenameStep& rename_step) {
    const RenameStep& rename = rename_step ? rename_step : RenameStep(system_rename);
    auto staging = data_dir / staging_folder_name;
    auto previous = data_dir / previous_folder_name;
    std::error_code ec;
    if (!fs::exists(staging, ec))
        return SwapOutcome::Nothing;

    auto discard_staging = [&] {
        fs::remove(staging / swapping_marker, ec);
        fs::remove_all(staging, ec);
        if (ec)
            log::error(target, "Failed to remove the restore staging folder: {}", ec.message());
        sync_folder(data_dir);
    };

    bool resuming = fs::exists(staging / swapping_marker, ec);
    if (!resuming) {
        if (!fs::exists(staging / ready_marker, ec)) {
            log::info(target, "Removing an unfinished restore");
            discard_staging();
            return SwapOutcome::Discarded;
        }
        // A new swap: what an earlier one kept is now two libraries old. The restored library is on
        // trial from here on (invariant 5), whatever point a crash cuts the swap at.
        fs::remove_all(previous, ec);
        fs::create_directories(previous, ec);
        if (!ec) {
            if (auto marked = write_marker(previous / unopened_marker); !marked)
                ec = std::make_error_code(std::errc::io_error);
        }
        if (!ec) {
            sync_folder(previous);
            ec = rename(staging / ready_marker, staging / swapping_marker);
        }
        if (ec) {
            log::error(target, "Failed to start applying the restored library: {}", ec.message());
            fs::remove_all(previous, ec);
            discard_staging();
            return SwapOutcome::RolledBack;
        }
        sync_folder(staging);
    }

    struct Moved {
        LibraryPart part;
        fs::path live, staged, kept;
    };
    std::vector<Moved> moved;
    auto roll_back = [&](const std::error_code& cause) {
        log::error(target, "Failed to apply the restored library, keeping the current one: {}", cause.message());
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            std::error_code back = move_part(rename, it->part, it->live, it->staged);
            if (!back)
                back = move_part(rename, it->part, it->kept, it->live);
            if (back)
                log::error(target, "Failed to move {} back; the former copy is in {}: {}", it->live.string(),
                           previous.string(), back.message());
        }
        sync_folder(data_dir);
        discard_staging();
        // Nothing was replaced: there is no restored library on trial and nothing to keep.
        fs::remove(previous / unopened_marker, ec);
        return SwapOutcome::RolledBack;
    };

    for (auto& part : library_parts()) {
        auto staged = staging / library_folder / part.name;
        auto live = data_dir / part.name;
        auto kept = previous / part.name;
        auto status = fs::symlink_status(staged, ec);
        if (!fs::exists(status)) {
            // Moved in before an interruption. No start has opened it since, so a journal beside it is the
            // replaced database's, left behind: it goes with that one.
            if (resuming && !part.is_directory && fs::exists(fs::symlink_status(kept, ec)))
                if (auto failed = move_journals(rename, live, kept))
                    return roll_back(failed);
            continue;
        }
        // An archive that holds something else under these names does not replace a working part.
        if (part.is_directory ? !fs::is_directory(status) : !fs::is_regular_file(status)) {
            log::warn(target, "The restored archive's {} is not a {}; keeping the current one", part.name,
                      part.is_directory ? "folder" : "file");
            continue;
        }
        bool live_exists = fs::exists(fs::symlink_status(live, ec));
        if (live_exists && fs::exists(fs::symlink_status(kept, ec)))
            return roll_back(std::make_error_code(std::errc::file_exists));
        // Moves the live part aside, or (resuming) the journals its earlier move left behind.
        if (auto failed = move_part(rename, part, live, kept))
            return roll_back(failed);
        if (auto failed = rename(staged, live)) {
            if (move_part(rename, part, kept, live))
                log::error(target, "Failed to move {} back; the former copy is in {}", live.string(),
                           previous.string());
            return roll_back(failed);
        }
        moved.push_back(Moved{part, live, staged, kept});
    }

    sync_folder(previous);
    sync_folder(data_dir);
    discard_staging();
    log::info(target, "Applied the restored library; the replaced one is in {}", previous.string());
    return SwapOutcome::Applied;
}

namespace {

// Puts the library a swap replaced back in place of the restored one, part by part. Each step can be
// repeated, so a start cut off while doing it finishes it the next time.
Result<void> reinstate_previous_library(const fs::path& data_dir, const RenameStep& rename) {
    auto previous = data_dir / previous_folder_name;
    auto rejected = data_dir / rejected_folder_name;
    std::error_code ec;
    fs::create_directories(rejected, ec);
    if (ec)
        return os_failure(ec.value());
    for (auto& part : library_parts()) {
        auto live = data_dir / part.name;
        auto kept = previous / part.name;
        if (!fs::exists(fs::symlink_status(kept, ec)))
            continue;
        fs::remove_all(rejected / part.name, ec);
        if (auto failed = move_part(rename, part, live, rejected / part.name))
            return os_failure(failed.value());
        if (auto failed = move_part(rename, part, kept, live))
            return os_failure(failed.value());
    }
    sync_folder(data_dir);
    fs::remove_all(rejected, ec);
    fs::remove_all(previous, ec);
    sync_folder(data_dir);
    return {};
}

} // namespace

RestoreTrial settle_restored_library(const fs::path& data_dir, const std::function<Result<void>()>& opens,
                                     const RenameStep& rename_step) {
    const RenameStep& rename = rename_step ? rename_step : RenameStep(system_rename);
    auto previous = data_dir / previous_folder_name;
    std::error_code ec;
    if (!fs::exists(previous / unopened_marker, ec))
        return RestoreTrial::None;

    // A database that is not there would be created empty and "open"; it counts as one that fails.
    auto opened = fs::is_regular_file(data_dir / database::database_file_name, ec)
                      ? opens()
                      : Result<void>(fail("the restored database is missing"));
    if (opened) {
        fs::remove(previous / unopened_marker, ec);
        sync_folder(previous);
        return RestoreTrial::Kept;
    }
    log::error(target, "The restored library could not be opened ({}); starting with the library it replaced",
               opened.error().message);
    if (auto back = reinstate_previous_library(data_dir, rename); !back)
        log::error(target, "Failed to put the replaced library back; it is in {}: {}", previous.string(),
                   back.error().message);
    return RestoreTrial::Reinstated;
}

void drop_previous_library(const fs::path& data_dir) {
    std::error_code ec;
    auto previous = data_dir / previous_folder_name;
    if (!fs::exists(previous, ec))
        return;
    // Never while the restored library has not yet been opened once (invariant 5).
    if (fs::exists(previous / unopened_marker, ec))
        return;
    fs::remove_all(previous, ec);
    if (ec)
        log::error(target, "Failed to remove the replaced library: {}", ec.message());
}

} // namespace velmora::files
