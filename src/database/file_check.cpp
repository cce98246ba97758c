#include "database/file_check.hpp"

#include "database/init_db.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace velmora::database {

namespace {

// A file URI for the path: SQLite reads '?' and '#' as the start of a query or fragment, and '%' as an
// escape, so every byte outside a plain set is percent-encoded.
std::string file_uri(const std::filesystem::path& path) {
    auto absolute = std::filesystem::absolute(path).string();
    std::string uri = "file:";
    for (unsigned char c : absolute) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                     c == '-' || c == '_' || c == '.' || c == '~';
        if (plain)
            uri += static_cast<char>(c);
        else
            uri += fmt::format("%{:02X}", c);
    }
    // Immutable: no lock is taken, no journal beside the file is read or rolled back into it.
    return uri + "?immutable=1";
}

} // namespace

Result<SchemaShape> schema_shape(Connection& conn) {
    SchemaShape shape;
    auto tables = TRY(conn.query<std::string>(
        "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' "
        "AND sql LIKE 'CREATE TABLE%' ORDER BY name",
        [](const Row& row) { return row.text(0); }));
    for (auto& name : tables) {
        auto columns = TRY(conn.query<std::string>(
            "SELECT name FROM pragma_table_info(?1) ORDER BY cid", [](const Row& row) { return row.text(0); }, name));
        shape.tables.push_back({std::move(name), std::move(columns)});
    }
    shape.triggers_and_views =
        TRY(conn.query<std::string>("SELECT type || ' ' || name || ': ' || coalesce(sql, '') FROM sqlite_schema "
                                    "WHERE type IN ('trigger', 'view') ORDER BY type, name",
                                    [](const Row& row) { return row.text(0); }));
    return shape;
}

Result<SchemaShape> library_schema_shape() {
    auto conn = TRY(operations::init_db(":memory:"));
    return schema_shape(conn);
}

Result<void> check_database_file(const std::filesystem::path& path, const SchemaShape& required) {
    auto conn = TRY(Connection::open(file_uri(path), OpenMode::ReadOnly));
    // The first read is where a file that is not a database (or not a whole one) shows.
    auto problems =
        TRY(conn.query<std::string>("PRAGMA integrity_check(1)", [](const Row& row) { return row.text(0); }));
    if (problems.size() != 1 || problems[0] != "ok")
        return fail(fmt::format("the integrity check failed: {}", problems.empty() ? "" : problems[0]));
    auto found = TRY(schema_shape(conn));
    for (auto& table : required.tables) {
        auto match = std::ranges::find(found.tables, table.name, &TableShape::name);
        if (match == found.tables.end())
            return fail(fmt::format("the table {} is missing", table.name));
        for (auto& column : table.columns)
            if (std::ranges::find(match->columns, column) == match->columns.end())
                return fail(fmt::format("the column {}.{} is missing", table.name, column));
    }
    for (auto& extra : found.triggers_and_views)
        if (std::ranges::find(required.triggers_and_views, extra) == required.triggers_and_views.end())
            return fail(fmt::format("it holds a {}", extra.substr(0, extra.find(':'))));
    return {};
}

} // namespace velmora::database
