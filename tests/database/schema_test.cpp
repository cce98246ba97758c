/*
 * Starts databases in throwaway directories and checks what init_db makes of a new file, an
 * already current one, an older one and files it cannot use. The resulting layout is read from
 * SQLite's own catalogue, so the tests compare tables, indexes and columns as they are stored.
 * Further tests cover the connection settings, the constraints and the check that text read from a
 * row is valid UTF-8. A change to the schema usually has to be matched by the counts and column
 * lists here.
 */
#include "database/init_db.hpp"
#include "database/schema.hpp"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::database;

namespace {

// Gives each test a directory of its own: the process id separates parallel runs, the counter
// separates tests within one run. Leftovers under the same name are cleared before use. Tests
// declare it ahead of their connection, so the connection is destroyed first and the files are
// closed when the directory is removed.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        path = std::filesystem::temp_directory_path() /
               ("velmora-schema-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string file(const char* name) const { return (path / name).string(); }
    static inline int counter = 0;
};

std::vector<std::string> columns(Connection& conn, const std::string& table) {
    auto names = conn.query<std::string>(
        "SELECT name FROM pragma_table_info(?1) ORDER BY cid", [](const Row& r) { return r.text(0); }, table);
    EXPECT_TRUE(names);
    return names ? *names : std::vector<std::string>{};
}

// A failed query yields -1, which no count can equal, so the caller's comparison fails too and the
// test goes on without reading an absent value.
std::int64_t count(Connection& conn, const char* sql) {
    auto n = conn.query_one<std::int64_t>(sql, [](const Row& r) { return r.i64(0); });
    EXPECT_TRUE(n) << (n ? "" : n.error().message);
    return n ? *n : -1;
}

} // namespace

// A save's commit is one sync of the write-ahead log, durable when it is answered.
TEST(Schema, TheDatabaseIsWrittenThroughAFullySyncedLog) {
    TempDir dir;
    auto conn = operations::init_db(dir.file("velmora.db"));
    ASSERT_TRUE(conn) << conn.error().message;
    auto mode = conn->query_one<std::string>("PRAGMA journal_mode", [](const Row& row) { return row.text(0); });
    ASSERT_TRUE(mode) << mode.error().message;
    EXPECT_EQ(*mode, "wal");
    // Unlike WAL mode, which is stored in the file, this setting belongs to the connection, so it
    // must be read on the one init_db returned.
    EXPECT_EQ(count(*conn, "PRAGMA synchronous"), 2); // FULL
}

TEST(Schema, NewFileReachesTheFullShape) {
    TempDir dir;
    auto conn = operations::init_db(dir.file("velmora.db"));
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM sqlite_master WHERE type = 'table'"), 20); // with the index marks
    // The name filter leaves out the indexes SQLite makes by itself for primary keys and unique
    // constraints, whose names begin with sqlite_autoindex.
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 13);
    EXPECT_EQ(
        columns(*conn, "books"),
        (std::vector<std::string>{"id", "title", "author", "description", "elevator_pitch", "genre", "theme",
                                  "project_type", "point_of_view", "tense", "created_at", "updated_at", "language"}));
    auto nodes = columns(*conn, "nodes");
    // Checked with an assertion because the next step counts back five places from the end.
    ASSERT_EQ(nodes.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(nodes.end() - 5, nodes.end()),
              (std::vector<std::string>{"point_of_view", "tense", "summary", "last_summarized_at", "chapter_notes"}));
    EXPECT_EQ(columns(*conn, "book_chat_messages").back(), "metadata");
    auto profiles = columns(*conn, "character_profiles");
    EXPECT_EQ(std::vector<std::string>(profiles.end() - 2, profiles.end()),
              (std::vector<std::string>{"image_data", "image_metadata"}));

    // The table layout is stored verbatim in the file.
    auto sql = conn->query_one<std::string>("SELECT sql FROM sqlite_master WHERE name = 'settings'",
                                            [](const Row& r) { return r.text(0); });
    ASSERT_TRUE(sql);
    // Even the line breaks and indentation of the statement count, so reformatting it in the
    // schema source breaks this comparison.
    EXPECT_EQ(*sql, "CREATE TABLE settings (\n            key TEXT PRIMARY KEY,\n            value TEXT\n        )");
}

TEST(Schema, SecondStartChangesNothing) {
    TempDir dir;
    std::string before;
    {
        auto conn = operations::init_db(dir.file("velmora.db"));
        ASSERT_TRUE(conn);
        ASSERT_TRUE(conn->run("INSERT INTO books (id, title) VALUES ('b', 'T')"));
        // Joins the definitions of the whole schema into one text. Automatic indexes have NULL
        // there, which group_concat skips.
        before = *conn->query_one<std::string>("SELECT group_concat(sql, ';') FROM sqlite_master",
                                               [](const Row& r) { return r.text(0); });
    }
    auto conn = operations::init_db(dir.file("velmora.db"));
    ASSERT_TRUE(conn) << conn.error().message;
    EXPECT_EQ(*conn->query_one<std::string>("SELECT group_concat(sql, ';') FROM sqlite_master",
                                            [](const Row& r) { return r.text(0); }),
              before);
    // The row written between the two starts is still there, so the second start did not rebuild
    // the table.
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM books"), 1);
}

TEST(Schema, OlderFileIsCompletedInPlace) {
    TempDir dir;
    {
        // Opened without init_db, so the file holds just the older tables created here.
        auto old = Connection::open(dir.file("velmora.db"));
        ASSERT_TRUE(old);
        ASSERT_TRUE(old->execute("CREATE TABLE books (id TEXT PRIMARY KEY, title TEXT NOT NULL, author TEXT);"
                                 "CREATE TABLE nodes (id TEXT PRIMARY KEY, book_id TEXT NOT NULL, parent_id TEXT,"
                                 " type TEXT NOT NULL, title TEXT NOT NULL, order_index INTEGER NOT NULL);"
                                 "CREATE TABLE research_cards (id TEXT PRIMARY KEY, project_id TEXT NOT NULL,"
                                 " title TEXT NOT NULL, query TEXT NOT NULL, content TEXT NOT NULL, source_urls TEXT);"
                                 "INSERT INTO books VALUES ('b1', 'Old', 'A');"
                                 "INSERT INTO nodes VALUES ('n1', 'b1', NULL, 'chapter', 'C', 0);"
                                 "INSERT INTO research_cards VALUES ('r1', 'b1', 't', 'q', 'c', NULL);"));
    }
    auto conn = operations::init_db(dir.file("velmora.db"));
    ASSERT_TRUE(conn) << conn.error().message;
    auto books = columns(*conn, "books");
    // Three old columns plus eight added ones make 11, against 13 in a new file.
    EXPECT_EQ(books.size(), 11u); // created and updated times are never added to an old books table
    // Added columns go behind the existing ones, so description lands at index 3, right after
    // author.
    EXPECT_EQ(books[3], "description");
    auto row = conn->query_one<std::optional<std::string>>("SELECT description FROM books WHERE id = 'b1'",
                                                           [](const Row& r) { return r.optional_text(0); });
    ASSERT_TRUE(row);
    // The outer check is for the row, this one for the value: the new column must read as NULL in
    // an old row.
    EXPECT_FALSE(*row);
    // Columns added to nodes later have no default: the old row reads NULL times and the default count.
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM nodes WHERE created_at IS NULL AND updated_at IS NULL "
                           "AND word_count = 0 AND status = 'draft'"),
              1);
    // This column already existed and held NULL. A column default would not alter a stored NULL,
    // so the start itself must have filled it in.
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM research_cards WHERE source_urls = '[]'"), 1);
    // An old file gains every index a new one has.
    EXPECT_EQ(count(*conn, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"), 13);
}

TEST(Schema, AFaultOtherThanAnExistingColumnEndsTheStart) {
    TempDir dir;
    {
        // A view named like a table: the ALTER fails with a message other than "duplicate column name".
        auto old = Connection::open(dir.file("velmora.db"));
        ASSERT_TRUE(old);
        // The books table is an ordinary one that can be completed; nodes is what stops the start.
        ASSERT_TRUE(old->execute("CREATE TABLE books (id TEXT PRIMARY KEY, title TEXT NOT NULL);"
                                 "CREATE VIEW nodes AS SELECT 1 AS id;"));
    }
    auto conn = operations::init_db(dir.file("velmora.db"));
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "Cannot add a column to a view");
}

TEST(Schema, NotADatabaseFails) {
    TempDir dir;
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before it is opened as a database.
    std::ofstream(dir.file("velmora.db")) << std::string(4096, 'x');
    auto conn = operations::init_db(dir.file("velmora.db"));
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "file is not a database");
    // SQLite can create a missing file but not the directories above it.
    auto missing_dir = operations::init_db(dir.file("no/such/dir/velmora.db"));
    ASSERT_FALSE(missing_dir);
    EXPECT_EQ(missing_dir.error().message, "unable to open database file");
}

TEST(Schema, ForeignKeysAndChecksAreEnforced) {
    TempDir dir;
    auto conn = operations::init_db(dir.file("velmora.db"));
    ASSERT_TRUE(conn);
    // Each statement names a book or node that does not exist and fills the other columns it
    // needs, so the missing parent is what makes it fail.
    const char* orphans[] = {
        "INSERT INTO nodes (id, book_id, type, title, order_index) VALUES ('n', 'nope', 'chapter', 't', 0)",
        "INSERT INTO timeline_events (id, book_id, title, order_index) VALUES ('e', 'nope', 't', 0)",
        "INSERT INTO tags (id, book_id, name) VALUES ('t', 'nope', 'x')",
        "INSERT INTO research_cards (id, project_id, title, query, content) VALUES ('r', 'nope', 't', 'q', 'c')",
        "INSERT INTO character_profiles (node_id) VALUES ('nope')",
    };
    for (auto sql : orphans) {
        auto result = conn->run(sql);
        ASSERT_FALSE(result) << sql;
        EXPECT_EQ(result.error().message, "FOREIGN KEY constraint failed");
    }
    // The two statements differ only in the id, so the refusal of 2 comes from the rule on that
    // column.
    EXPECT_FALSE(conn->run("INSERT INTO llm_settings (id, provider_type, config) VALUES (2, 'x', '{}')"));
    EXPECT_TRUE(conn->run("INSERT INTO llm_settings (id, provider_type, config) VALUES (1, 'x', '{}')"));
}

TEST(RowReader, TextMustBeValidUtf8) {
    auto conn = operations::init_db(":memory:");
    ASSERT_TRUE(conn);
    auto read = [&](const char* sql) {
        return conn->query_one<std::string>(sql, [](const Row& r) { return r.text(0); });
    };
    EXPECT_EQ(*read("SELECT 'é — ok'"), "é — ok");
    // Three kinds of bad bytes: a lead byte without its continuation byte, an encoded surrogate
    // (U+D800), and a two-byte form of the slash, which must take one byte. The cast keeps the
    // bytes as they are, so the row reader has to find the fault.
    for (auto sql :
         {"SELECT CAST(x'c328' AS TEXT)", "SELECT CAST(x'eda080' AS TEXT)", "SELECT CAST(x'c0af' AS TEXT)"}) {
        auto bad = read(sql);
        ASSERT_FALSE(bad) << sql;
        EXPECT_EQ(bad.error().message.rfind("Conversion error from type Text at index: 0", 0), 0u);
    }
    // SQLite names a column without an alias after its expression text, hence the name NULL in the
    // message.
    EXPECT_EQ(read("SELECT NULL").error().message, "Invalid column type Null at index: 0, name: NULL");
}
