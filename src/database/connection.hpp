// RAII wrappers over one SQLite connection and its prepared statements. Every value reaches SQL as a
// bound parameter; statements are prepared anew on every call and finalised by their destructor.
// Failures carry SQLite's own message, which the commands pass on unchanged.
#pragma once

#include "common/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace velmora::database {

// Binds SQL NULL.
struct Null {};
inline constexpr Null null{};

using Bytes = std::vector<std::uint8_t>;

// One result row of a stepping statement. The getters enforce the record rules: a required text column
// must hold text, an integer must hold an integer in range, NULL gives an absent optional value.
class Row {
public:
    explicit Row(sqlite3_stmt* stmt) : m_stmt(stmt) {}

    Result<std::string> text(int index) const;
    Result<std::optional<std::string>> optional_text(int index) const;
    // The column's text when it holds text that is valid UTF-8 (even while ReplacingInvalidText lives);
    // none for anything else.
    std::optional<std::string> readable_text(int index) const;
    Result<std::int32_t> i32(int index) const;
    Result<std::optional<std::int32_t>> optional_i32(int index) const;
    Result<std::int64_t> i64(int index) const;
    Result<std::optional<std::int64_t>> optional_i64(int index) const;
    Result<std::optional<Bytes>> optional_bytes(int index) const;
    Result<Bytes> bytes(int index) const;
    // The blob in place, without a copy: valid until the statement steps again or is finalised.
    Result<std::span<const std::uint8_t>> blob_view(int index) const;
    bool is_null(int index) const;

private:
    Error type_error(int index) const;
    sqlite3_stmt* m_stmt;
};

// While one lives, text columns read on its thread that are not valid UTF-8 read with U+FFFD in place of
// each bad byte instead of failing the read. For exports: one stray byte an old import stored must not
// cost the author the export (or backup) of the whole book. Every other read still refuses such text.
class ReplacingInvalidText {
public:
    ReplacingInvalidText();
    ~ReplacingInvalidText();
    ReplacingInvalidText(const ReplacingInvalidText&) = delete;
    ReplacingInvalidText& operator=(const ReplacingInvalidText&) = delete;

private:
    bool m_outer;
};

class Statement {
public:
    Statement(sqlite3* db, sqlite3_stmt* stmt) : m_db(db), m_stmt(stmt) {}
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&&) = delete;
    Statement(const Statement&) = delete;
    ~Statement();

    Result<void> bind(int index, Null);
    Result<void> bind(int index, std::string_view value);
    Result<void> bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Result<void> bind(int index, const std::optional<std::string>& value);
    Result<void> bind(int index, std::int64_t value);
    Result<void> bind(int index, std::int32_t value) { return bind(index, static_cast<std::int64_t>(value)); }
    Result<void> bind(int index, const std::optional<std::int32_t>& value);
    Result<void> bind(int index, double value);
    Result<void> bind(int index, std::span<const std::uint8_t> blob);
    Result<void> bind(int index, const Bytes& blob) { return bind(index, std::span<const std::uint8_t>(blob)); }
    Result<void> bind(int index, const std::optional<Bytes>& blob);
    // Binds the bytes without SQLite's own copy: they must stay alive and unchanged until the statement has
    // run. For images of megabytes, whose copy would otherwise be held beside the caller's.
    Result<void> bind_borrowed(int index, std::span<const std::uint8_t> blob);
    // The same for text, such as a snapshot document of many megabytes.
    Result<void> bind_borrowed(int index, std::string_view text);

    // Binds the arguments to parameters 1..N.
    template<class... Args>
    Result<void> bind_all(const Args&... args) {
        int index = 0;
        Result<void> result{};
        ((result = result ? bind(++index, args) : result), ...);
        return result;
    }

    // Steps once: true when a row is ready (read it with row()), false when the statement is done.
    Result<bool> step();
    // Steps to the end, discarding rows.
    Result<void> run();
    // Makes the statement ready to run again with new bindings (the old ones are cleared), so one
    // prepared statement serves a batch of rows.
    Result<void> reset();
    Row row() const { return Row(m_stmt); }

private:
    Error last_error() const;
    sqlite3* m_db;
    sqlite3_stmt* m_stmt;
};

enum class OpenMode { ReadWriteCreate, ReadWrite, ReadOnly };

class Connection {
public:
    // Opens the file with URI names allowed and without SQLite's own mutex: the owner serialises all use.
    // Extended result codes on, busy timeout 5000 ms.
    static Result<Connection> open(const std::string& path, OpenMode mode = OpenMode::ReadWriteCreate);

    Connection(Connection&&) noexcept = default;
    Connection& operator=(Connection&&) noexcept = default;

    // Runs SQL text without parameters (it may hold several statements).
    Result<void> execute(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);

    // Prepares, binds and runs a statement that returns no rows; gives the number of changed rows.
    template<class... Args>
    Result<std::int64_t> run(std::string_view sql, const Args&... args) {
        auto stmt = TRY(prepare(sql));
        TRY(stmt.bind_all(args...));
        TRY(stmt.run());
        return changes();
    }

    // Runs a query and maps every row; the first failure fails the whole list.
    template<class T, class Map, class... Args>
    Result<std::vector<T>> query(std::string_view sql, Map&& map, const Args&... args) {
        auto stmt = TRY(prepare(sql));
        TRY(stmt.bind_all(args...));
        std::vector<T> out;
        while (TRY(stmt.step()))
            out.push_back(TRY(map(stmt.row())));
        return out;
    }

    // Reads at most one row: none is an outcome, not an error.
    template<class T, class Map, class... Args>
    Result<std::optional<T>> query_optional(std::string_view sql, Map&& map, const Args&... args) {
        auto stmt = TRY(prepare(sql));
        TRY(stmt.bind_all(args...));
        if (!TRY(stmt.step()))
            return std::optional<T>{};
        return std::optional<T>(TRY(map(stmt.row())));
    }

    // Reads exactly one row: none fails with "Query returned no rows".
    template<class T, class Map, class... Args>
    Result<T> query_one(std::string_view sql, Map&& map, const Args&... args) {
        auto row = TRY(query_optional<T>(sql, std::forward<Map>(map), args...));
        if (!row)
            return fail(ErrorCode::NotFound, "Query returned no rows");
        return std::move(*row);
    }

    std::int64_t changes() const;
    std::int64_t last_insert_rowid() const;
    sqlite3* handle() const { return m_db.get(); }

private:
    struct Closer {
        void operator()(sqlite3* db) const;
    };
    explicit Connection(sqlite3* db) : m_db(db) {}
    std::unique_ptr<sqlite3, Closer> m_db;
};

// Begins a transaction; rolls it back on destruction unless commit() succeeded.
class Transaction {
public:
    static Result<Transaction> begin(Connection& conn);
    Transaction(Transaction&& other) noexcept : m_conn(other.m_conn), m_open(other.m_open) { other.m_open = false; }
    Transaction(const Transaction&) = delete;
    ~Transaction();
    Result<void> commit();

private:
    explicit Transaction(Connection& conn) : m_conn(&conn) {}
    Connection* m_conn;
    bool m_open = true;
};

} // namespace velmora::database
