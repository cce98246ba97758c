#include "database/init_db.hpp"

#include "database/index_marks.hpp"
#include "database/schema.hpp"

namespace velmora::database::operations {

Result<Connection> init_db(const std::string& path) {
    auto conn = TRY(Connection::open(path));
    TRY(conn.execute("PRAGMA foreign_keys = ON;"));
    TRY(create_tables(conn));
    TRY(create_index_settled_table(conn));
    return conn;
}

} // namespace velmora::database::operations
