// The schema of velmora.db and its evolution. There is no version number: the same fixed list of
// statements runs at every start, creating what is missing and appending columns older files lack.
#pragma once

#include "database/connection.hpp"

#include <string>
#include <vector>

namespace velmora::database {

struct SchemaStatement {
    std::string sql;
    // Only an ALTER that fails because its column exists may be passed over; any other failure of
    // an ALTER ends the start too, so a real fault (full disk, read-only file) is never hidden.
    bool duplicate_column_ignored;
    // The backfill of research card sources is best-effort.
    bool any_failure_ignored = false;
};

// The 49 statements in the order they run.
const std::vector<SchemaStatement>& schema_statements();

// "CREATE TABLE IF NOT EXISTS name (\n" + lines joined by ",\n" each indented 12 spaces + "\n        )".
std::string create_table_statement(std::string_view table, const std::vector<std::string_view>& lines);

Result<void> create_tables(Connection& conn);

} // namespace velmora::database
