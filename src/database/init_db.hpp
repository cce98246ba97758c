// Opens (creating if need be) the program's database file and brings its schema up to date.
#pragma once

#include "database/connection.hpp"

#include <string>

namespace velmora::database {

// The program's database file, at the top of the application data directory.
inline constexpr const char* database_file_name = "velmora.db";

} // namespace velmora::database

namespace velmora::database::operations {

// On failure the connection is closed and the database's own message is returned.
Result<Connection> init_db(const std::string& path);

} // namespace velmora::database::operations
