#include "database/file_copy.hpp"

#include <sqlite3.h>

namespace velmora::database {

namespace {

Error sqlite_error(sqlite3* db) {
    return Error(ErrorCode::Database, db ? sqlite3_errmsg(db) : "out of memory");
}

struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};

} // namespace

Result<void> copy_database_file(Connection& source, const std::filesystem::path& destination) {
    std::error_code ec;
    std::filesystem::remove(destination, ec);
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(destination.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    std::unique_ptr<sqlite3, Closer> copy(raw);
    if (rc != SQLITE_OK)
        return std::unexpected(sqlite_error(raw));
    // A scratch file read once and deleted: no journal, no waiting on the disk. Whoever reads it after
    // the close gets every page from the operating system.
    if (sqlite3_exec(raw, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return std::unexpected(sqlite_error(raw));

    sqlite3_backup* backup = sqlite3_backup_init(raw, "main", source.handle(), "main");
    if (!backup)
        return std::unexpected(sqlite_error(raw));
    // All pages in one step: the source stays read-locked from the first page to the last.
    rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        return std::unexpected(rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? sqlite_error(source.handle())
                                                                        : sqlite_error(raw));
    copy.reset();
    return {};
}

} // namespace velmora::database
