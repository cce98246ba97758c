// Checks a database file that came from outside (a restored archive) before the program adopts it: it
// must be a sound SQLite file with the tables the program reads, and nothing in it may run on its own.
// A trigger or view in such a file would act on the author's library at every later write, so only
// the ones the program itself creates are accepted.
#pragma once

#include "common/result.hpp"
#include "database/connection.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace velmora::database {

struct TableShape {
    std::string name;
    std::vector<std::string> columns;
};

// A database's shape: its ordinary tables with their columns, and the full text of each trigger and view.
struct SchemaShape {
    std::vector<TableShape> tables;
    std::vector<std::string> triggers_and_views;
};

// The shape of the connection's main database.
Result<SchemaShape> schema_shape(Connection& conn);

// The shape every start gives the program's own database (built in memory, nothing on disk).
Result<SchemaShape> library_schema_shape();

// Opens the file read-only exactly as it lies (no journal beside it is read, nothing is written) and
// fails, saying why, unless its integrity check passes, every table of `required` is an ordinary table
// with at least its columns, and each trigger and view is one of `required`'s.
Result<void> check_database_file(const std::filesystem::path& path, const SchemaShape& required);

} // namespace velmora::database
