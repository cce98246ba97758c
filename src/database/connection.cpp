/*
 * Wraps SQLite so that each call reports failure as a Result holding the database's message. A
 * query flows from Connection::prepare to a Statement, which takes its bindings, is stepped, and
 * hands out a Row that reads the current result in place. A Row owns nothing and is usable only
 * while its statement stands on that row. Parameters are numbered from 1 but columns from 0. The
 * replacement of invalid text is a per-thread switch that Row::text consults, so it also reaches
 * reads deep inside other calls.
 */
#include "database/connection.hpp"

#include "common/unicode.hpp"

#include <fmt/format.h>
#include <limits>
#include <sqlite3.h>

namespace velmora::database {

namespace {

// Database error text of a failed sqlite call.
Error sqlite_error(sqlite3* db) {
    // A null handle means that SQLite could not even allocate the connection. The message belongs
    // to the latest call on the handle, so it must be taken before another call replaces it.
    return Error(ErrorCode::Database, db ? sqlite3_errmsg(db) : "out of memory");
}

} // namespace

// ---- Row ----

static const char* storage_class_name(int type) {
    switch (type) {
    case SQLITE_NULL:
        return "Null";
    case SQLITE_INTEGER:
        return "Integer";
    case SQLITE_FLOAT:
        return "Real";
    case SQLITE_TEXT:
        return "Text";
    // SQLite has five storage classes, so what remains here is a blob.
    default:
        return "Blob";
    }
}

Error Row::type_error(int index) const {
    const char* name = sqlite3_column_name(m_stmt, index);
    return Error(ErrorCode::Database,
                 fmt::format("Invalid column type {} at index: {}, name: {}",
                             storage_class_name(sqlite3_column_type(m_stmt, index)), index, name ? name : ""));
}

bool Row::is_null(int index) const {
    return sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

namespace {

// Thread-local, so an export on one thread does not loosen reads on another.
thread_local bool replacing_invalid_text = false;

} // namespace

// Only the guard that finds the switch off becomes the outer one. With two nested guards the inner
// has m_outer false and leaves the switch on when it ends; the outer then turns it off. This
// relies on guards ending in reverse order of creation.
ReplacingInvalidText::ReplacingInvalidText() : m_outer(!replacing_invalid_text) {
    replacing_invalid_text = true;
}

ReplacingInvalidText::~ReplacingInvalidText() {
    if (m_outer)
        replacing_invalid_text = false;
}

Result<std::string> Row::text(int index) const {
    // The type is tested before the value is fetched, because sqlite3_column_text would convert a
    // number to text and hide the mismatch.
    if (sqlite3_column_type(m_stmt, index) != SQLITE_TEXT)
        return std::unexpected(type_error(index));
    // The text is fetched before its length, as SQLite advises, so that the count refers to the
    // UTF-8 form. Using the count keeps text that contains zero bytes whole.
    auto data = sqlite3_column_text(m_stmt, index);
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index));
    std::string_view stored(data ? reinterpret_cast<const char*>(data) : "", size);
    if (!unicode::is_valid_utf8(stored)) {
        if (replacing_invalid_text)
            return unicode::to_valid_utf8(stored);
        return fail(ErrorCode::Database,
                    fmt::format("Conversion error from type Text at index: {}, invalid utf-8 sequence", index));
    }
    // A copy is returned because SQLite's buffer lasts only until the next step, reset or
    // finalisation.
    return std::string(stored);
}

std::optional<std::string> Row::readable_text(int index) const {
    if (sqlite3_column_type(m_stmt, index) != SQLITE_TEXT)
        return std::nullopt;
    auto data = sqlite3_column_text(m_stmt, index);
    std::string_view stored(data ? reinterpret_cast<const char*>(data) : "",
                            static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index)));
    if (!unicode::is_valid_utf8(stored))
        return std::nullopt;
    return std::string(stored);
}

Result<std::optional<std::string>> Row::optional_text(int index) const {
    // Only NULL becomes an absent value; a column of the wrong type still fails in text().
    if (is_null(index))
        return std::optional<std::string>{};
    return std::optional<std::string>(TRY(text(index)));
}

Result<std::int64_t> Row::i64(int index) const {
    if (sqlite3_column_type(m_stmt, index) != SQLITE_INTEGER)
        return std::unexpected(type_error(index));
    return static_cast<std::int64_t>(sqlite3_column_int64(m_stmt, index));
}

Result<std::optional<std::int64_t>> Row::optional_i64(int index) const {
    if (is_null(index))
        return std::optional<std::int64_t>{};
    return std::optional<std::int64_t>(TRY(i64(index)));
}

Result<std::int32_t> Row::i32(int index) const {
    auto v = TRY(i64(index));
    // SQLite integers have 64 bits, so a stored 3,000,000,000 passes i64 but fails here, above the
    // limit of 2,147,483,647, instead of being cut to a wrong number.
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
        return fail(ErrorCode::Database, fmt::format("Integer {} out of range at index {}", v, index));
    return static_cast<std::int32_t>(v);
}

Result<std::optional<std::int32_t>> Row::optional_i32(int index) const {
    if (is_null(index))
        return std::optional<std::int32_t>{};
    return std::optional<std::int32_t>(TRY(i32(index)));
}

Result<std::span<const std::uint8_t>> Row::blob_view(int index) const {
    if (sqlite3_column_type(m_stmt, index) != SQLITE_BLOB)
        return std::unexpected(type_error(index));
    // For a zero-length blob SQLite returns a null pointer and a size of 0, which makes a valid
    // empty span.
    auto data = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_stmt, index));
    auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, index));
    return std::span<const std::uint8_t>(data, size);
}

Result<Bytes> Row::bytes(int index) const {
    auto view = TRY(blob_view(index));
    return Bytes(view.begin(), view.end());
}

Result<std::optional<Bytes>> Row::optional_bytes(int index) const {
    if (is_null(index))
        return std::optional<Bytes>{};
    return std::optional<Bytes>(TRY(bytes(index)));
}

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt) {
    // The moved-from statement gives up its handle, so that only one destructor finalises it.
    other.m_stmt = nullptr;
}

Statement::~Statement() {
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

Error Statement::last_error() const {
    return sqlite_error(m_db);
}

// Ends the calling function on both paths, so nothing placed after it in a bind overload would
// run.
#define VELMORA_CHECK_BIND(call)                                                                                       \
    do {                                                                                                               \
        if ((call) != SQLITE_OK)                                                                                       \
            return std::unexpected(last_error());                                                                      \
        return {};                                                                                                     \
    } while (0)

Result<void> Statement::bind(int index, Null) {
    VELMORA_CHECK_BIND(sqlite3_bind_null(m_stmt, index));
}

Result<void> Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller may pass a
    // temporary.
    VELMORA_CHECK_BIND(sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, const std::optional<std::string>& value) {
    if (!value)
        return bind(index, null);
    return bind(index, std::string_view(*value));
}

Result<void> Statement::bind(int index, std::int64_t value) {
    VELMORA_CHECK_BIND(sqlite3_bind_int64(m_stmt, index, value));
}

Result<void> Statement::bind(int index, const std::optional<std::int32_t>& value) {
    if (!value)
        return bind(index, null);
    return bind(index, static_cast<std::int64_t>(*value));
}

Result<void> Statement::bind(int index, double value) {
    VELMORA_CHECK_BIND(sqlite3_bind_double(m_stmt, index, value));
}

// A zero-length blob must stay a blob, not NULL: give SQLite a valid pointer.
static const std::uint8_t empty_blob = 0;

Result<void> Statement::bind(int index, std::span<const std::uint8_t> blob) {
    VELMORA_CHECK_BIND(
        sqlite3_bind_blob64(m_stmt, index, blob.empty() ? &empty_blob : blob.data(), blob.size(), SQLITE_TRANSIENT));
}

Result<void> Statement::bind_borrowed(int index, std::span<const std::uint8_t> blob) {
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying; the buffer must outlive the
    // statement's run.
    VELMORA_CHECK_BIND(
        sqlite3_bind_blob64(m_stmt, index, blob.empty() ? &empty_blob : blob.data(), blob.size(), SQLITE_STATIC));
}

Result<void> Statement::bind_borrowed(int index, std::string_view text) {
    // A null pointer would bind NULL rather than empty text.
    VELMORA_CHECK_BIND(
        sqlite3_bind_text64(m_stmt, index, text.empty() ? "" : text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8));
}

Result<void> Statement::bind(int index, const std::optional<Bytes>& blob) {
    if (!blob)
        return bind(index, null);
    return bind(index, std::span<const std::uint8_t>(*blob));
}

#undef VELMORA_CHECK_BIND

Result<bool> Statement::step() {
    int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // Anything other than a row or completion is a failure, including a lock that outlasts the
    // busy timeout.
    return std::unexpected(last_error());
}

Result<void> Statement::run() {
    // SQLite does its work while stepping, so a statement that yields rows must be stepped until
    // done to take full effect.
    while (TRY(step())) {
    }
    return {};
}

Result<void> Statement::reset() {
    // sqlite3_reset repeats the last step's error, which run() has already reported.
    sqlite3_reset(m_stmt);
    // Resetting alone keeps the old bindings; clearing them makes a parameter that is not bound
    // again read as NULL rather than as the previous row's value.
    if (sqlite3_clear_bindings(m_stmt) != SQLITE_OK)
        return std::unexpected(last_error());
    return {};
}

// ---- Connection ----

void Connection::Closer::operator()(sqlite3* db) const {
    // The v2 form delays the actual close until the last statement is finalised, so a Statement
    // that outlives its Connection still holds a valid handle.
    sqlite3_close_v2(db);
}

Result<Connection> Connection::open(const std::string& path, OpenMode mode) {
    // NOMUTEX leaves out SQLite's lock on the connection, so two threads must not use it at the
    // same time.
    int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    switch (mode) {
    case OpenMode::ReadWriteCreate:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case OpenMode::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE;
        break;
    case OpenMode::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    }
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // SQLite usually hands back a handle even when opening fails, and it must be closed. Wrapping
    // it before the check covers the failing path as well; the error text is taken before conn is
    // destroyed.
    Connection conn(raw);
    if (rc != SQLITE_OK)
        return std::unexpected(sqlite_error(raw));
    sqlite3_extended_result_codes(raw, 1);
    // Waits up to five seconds for another connection's lock before reporting that the database is
    // busy.
    sqlite3_busy_timeout(raw, 5000);
    return conn;
}

Result<void> Connection::execute(std::string_view sql) {
    // sqlite3_exec needs zero-terminated text, which a string_view does not promise.
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(m_db.get(), text.c_str(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        // The message is copied before SQLite's buffer is freed; the connection's own message
        // stands in when there is none.
        std::string msg = message ? message : sqlite3_errmsg(m_db.get());
        sqlite3_free(message);
        return fail(ErrorCode::Database, msg);
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // The length is passed, so the text needs no terminator. Only the first statement in it is
    // compiled; SQL holding several belongs in execute().
    int rc = sqlite3_prepare_v2(m_db.get(), sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return std::unexpected(sqlite_error(m_db.get()));
    }
    return Statement(m_db.get(), stmt);
}

std::int64_t Connection::changes() const {
    // Counts the rows of the latest completed insert, update or delete; rows removed by
    // foreign-key cascades are not included.
    return sqlite3_changes64(m_db.get());
}

std::int64_t Connection::last_insert_rowid() const {
    return sqlite3_last_insert_rowid(m_db.get());
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn) {
    // A plain BEGIN takes no lock until the first read or write, so a busy database may show up
    // only at a later statement.
    TRY(conn.execute("BEGIN"));
    // The transaction keeps the address of the Connection object, which must therefore neither
    // move nor end before it.
    return Transaction(conn);
}

Transaction::~Transaction() {
    // Reached on early returns and after a failed commit. The outcome is dropped because a
    // destructor has no way to report it.
    if (m_open)
        (void)m_conn->execute("ROLLBACK");
}

Result<void> Transaction::commit() {
    TRY(m_conn->execute("COMMIT"));
    // Cleared only once COMMIT has succeeded; if it fails, the flag stays set and the destructor
    // rolls back.
    m_open = false;
    return {};
}

} // namespace velmora::database
