#include "database/file_image.hpp"

#include <sqlite3.h>

namespace velmora::database {

namespace {

// The in-memory database grows past SQLite's default cap of 1 GiB up to this, the largest file an
// archive entry can hold.
constexpr sqlite3_int64 image_size_limit = (sqlite3_int64(1) << 32) - 1;

Error sqlite_error(sqlite3* db) {
    return Error(ErrorCode::Database, db ? sqlite3_errmsg(db) : "out of memory");
}

} // namespace

void FileImage::Closer::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

Result<FileImage> FileImage::copy_of(Connection& source) {
    sqlite3* raw = nullptr;
    // The memdb file system keeps the whole file in one buffer that serialise can lend out. A name
    // without a leading "/" keeps the database private to this connection.
    int rc = sqlite3_open_v2("file:velmora-image?vfs=memdb", &raw,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr);
    std::unique_ptr<sqlite3, Closer> image(raw);
    if (rc != SQLITE_OK)
        return std::unexpected(sqlite_error(raw));
    sqlite3_int64 limit = image_size_limit;
    sqlite3_file_control(raw, "main", SQLITE_FCNTL_SIZE_LIMIT, &limit);

    sqlite3_backup* backup = sqlite3_backup_init(raw, "main", source.handle(), "main");
    if (!backup)
        return std::unexpected(sqlite_error(raw));
    // All pages in one step: the source stays read-locked from the first page to the last.
    rc = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE)
        return std::unexpected(rc == SQLITE_BUSY || rc == SQLITE_LOCKED ? sqlite_error(source.handle())
                                                                        : sqlite_error(raw));

    sqlite3_int64 size = 0;
    auto* data = sqlite3_serialize(raw, "main", &size, SQLITE_SERIALIZE_NOCOPY);
    if (!data && size > 0)
        return fail(ErrorCode::Database, "the database copy is not held in one piece");
    return FileImage(std::move(image), std::span<const std::uint8_t>(data, static_cast<std::size_t>(size)));
}

} // namespace velmora::database
