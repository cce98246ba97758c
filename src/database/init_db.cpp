#include "database/init_db.hpp"

#include "database/index_marks.hpp"
#include "database/schema.hpp"

namespace velmora::database::operations {

Result<Connection> init_db(const std::string& path) {
    auto conn = TRY(Connection::open(path));
    TRY(conn.execute("PRAGMA foreign_keys = ON;"));
    // Write-ahead logging with full sync: a commit appends to the log and syncs it once, and is on the
    // disk before a save is answered (a rollback journal syncs the journal twice and the file once for
    // each commit). The log is folded back into the file now and then, and the mode is stored in the
    // file; the swap of a restored library moves the log with its database.
    TRY(conn.execute("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"));
    TRY(create_tables(conn));
    TRY(create_index_settled_table(conn));
    return conn;
}

} // namespace velmora::database::operations
