#include "files/staged_restore.hpp"

#include "common/file.hpp"
#include "common/log.hpp"
#include "database/init_db.hpp"
#include "files/library_archive.hpp"
#include "rag/vector_store.hpp"

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace velmora::files {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view target = log::target<"files::restore">;
constexpr const char* library_folder = "library";
constexpr const char* ready_marker = "ready";
constexpr const char* swapping_marker = "swapping";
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

} // namespace

Result<void> stage_restore(std::string_view archive, const fs::path& data_dir) {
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
        TRY(BackupManager::extract_archive(archive, staging / library_folder));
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
        // A new swap: what an earlier one kept is now two libraries old.
        fs::remove_all(previous, ec);
        fs::create_directories(previous, ec);
        if (!ec)
            ec = rename(staging / ready_marker, staging / swapping_marker);
        if (ec) {
            log::error(target, "Failed to start applying the restored library: {}", ec.message());
            discard_staging();
            return SwapOutcome::RolledBack;
        }
        sync_folder(staging);
    }

    struct Moved {
        fs::path live, staged, kept;
        bool live_kept;
    };
    std::vector<Moved> moved;
    auto roll_back = [&](const std::error_code& cause) {
        log::error(target, "Failed to apply the restored library, keeping the current one: {}", cause.message());
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            std::error_code back = rename(it->live, it->staged);
            if (!back && it->live_kept)
                back = rename(it->kept, it->live);
            if (back)
                log::error(target, "Failed to move {} back; the former copy is in {}: {}", it->live.string(),
                           previous.string(), back.message());
        }
        sync_folder(data_dir);
        discard_staging();
        return SwapOutcome::RolledBack;
    };

    std::vector<fs::path> replaced_databases;
    for (auto& part : library_parts()) {
        auto staged = staging / library_folder / part.name;
        auto live = data_dir / part.name;
        auto kept = previous / part.name;
        auto status = fs::symlink_status(staged, ec);
        if (!fs::exists(status))
            continue;
        // An archive that holds something else under these names does not replace a working part.
        if (part.is_directory ? !fs::is_directory(status) : !fs::is_regular_file(status)) {
            log::warn(target, "The restored archive's {} is not a {}; keeping the current one", part.name,
                      part.is_directory ? "folder" : "file");
            continue;
        }
        bool live_exists = fs::exists(fs::symlink_status(live, ec));
        // Resuming: the part may have been moved aside before the interruption.
        bool live_kept = !live_exists && fs::exists(fs::symlink_status(kept, ec));
        if (live_exists) {
            if (fs::exists(fs::symlink_status(kept, ec)))
                return roll_back(std::make_error_code(std::errc::file_exists));
            if (auto failed = rename(live, kept))
                return roll_back(failed);
            live_kept = true;
        }
        if (auto failed = rename(staged, live)) {
            if (live_kept && rename(kept, live))
                log::error(target, "Failed to move {} back; the former copy is in {}", live.string(),
                           previous.string());
            return roll_back(failed);
        }
        moved.push_back(Moved{live, staged, kept, live_kept});
        replaced_databases.push_back(data_dir / part.database);
    }

    // The replaced databases' journals: the old top-level database's lie where the new one now is.
    for (auto& database_path : replaced_databases)
        for (auto* suffix : journal_suffixes)
            fs::remove(database_path.string() + suffix, ec);
    sync_folder(data_dir);
    discard_staging();
    log::info(target, "Applied the restored library; the replaced one is in {}", previous.string());
    return SwapOutcome::Applied;
}

void drop_previous_library(const fs::path& data_dir) {
    std::error_code ec;
    auto previous = data_dir / previous_folder_name;
    if (!fs::exists(previous, ec))
        return;
    fs::remove_all(previous, ec);
    if (ec)
        log::error(target, "Failed to remove the replaced library: {}", ec.message());
}

} // namespace velmora::files
