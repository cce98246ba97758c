// The semantic index of every book: one SQLite table "vectors" in a file of its own inside the
// vector-store directory (beside the project database), one row per chunk of text:
//
//   id TEXT, text TEXT, vector BLOB (384 little-endian float32), node_id TEXT NULL, chunk_index INTEGER NULL,
//   book_id TEXT, created_at INTEGER (ms since the Unix epoch, UTC), is_active INTEGER (0 or 1)
//
// Rows are appended and deleted; the only change in place is the active flag, which a snapshot restore
// moves by the time each row was written so that searches see the index as it stood then. Searching is an
// exact scan of the book's active rows (no approximate index), nearest first by squared Euclidean distance.
//
// The store keeps no data between calls. Each operation borrows one of its connections, so searches run
// side by side while SQLite orders the writes. Every value reaches SQL as a bound parameter.
#pragma once

#include "common/result.hpp"
#include "database/connection.hpp"
#include "database/file_image.hpp"
#include "rag/book_index_gate.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::rag {

struct SearchResult {
    std::string text;
    std::optional<std::string> node_id;
    float distance = 0; // squared Euclidean distance to the query
};

class VectorStore {
public:
    // Name of the vector-store directory inside the application data directory, and of the file in it.
    static constexpr const char* directory_name = "vector_store";
    static constexpr const char* file_name = "vectors.sqlite3";

    // Milliseconds since the Unix epoch, UTC: the time written into each new row.
    using Clock = std::function<std::int64_t()>;
    static std::int64_t system_clock_ms();

    // Opens the store in `directory` (created when missing) and makes sure the table has the current
    // layout: created when absent, migrated in one transaction when it has another number of columns.
    // A migration that cannot convert every row fails with "Runtime error: ..." and leaves the old table.
    static Result<std::unique_ptr<VectorStore>> open(const std::string& directory, Clock clock = system_clock_ms);

    // Appends one active row. "Validation Error: book_id cannot be empty" for a book id that is blank,
    // "Validation Error: book_id must be a valid UUID" when it is not a UUID; the vector must have 384 values.
    Result<void> add_document(std::string_view text, std::span<const float> vector, std::optional<std::string> node_id,
                              std::optional<std::int32_t> chunk_index, std::string_view book_id);

    // Makes the book's rows written at or before `snapshot_ms` active and those written after it hidden.
    // Both steps commit together.
    Result<void> sync_vectors(std::string_view book_id, std::int64_t snapshot_ms);

    // At most `limit` of the book's active rows, nearest first (ties in the order the rows were written).
    Result<std::vector<SearchResult>> search(std::string_view book_id, std::span<const float> query, std::size_t limit);

    // Delete every row of the book, or of the node, active or hidden.
    Result<void> delete_by_book_id(std::string_view book_id);
    Result<void> delete_vectors_by_node_id(std::string_view node_id);

    // The ids checks of the two deletions above, for callers that must refuse an id before other work.
    static Result<void> check_book_id(std::string_view book_id);
    static Result<void> check_node_id(std::string_view node_id);

    // Every book id that has rows, in no particular order.
    Result<std::vector<std::string>> book_ids();
    // Deletes the book's rows whose node id is set and not one of `owners` (rows without node id stay),
    // or, given no owners because the book is gone, every row of the book; in one transaction. Answers how
    // many rows went. The book id is not checked, so rows stored by older versions are reached too.
    Result<std::int64_t> sweep_book(std::string_view book_id, const std::optional<std::vector<std::string>>& owners);

    // A consistent copy of the store's file as it stands between two writes, for the library archive.
    Result<database::FileImage> snapshot();

    // Orders the writers of a book's rows against whole-book deletions, restores and repairs
    // (book_index_gate.hpp). The store only lends it: the callers that write rows take it.
    BookIndexGate& book_gate() const { return m_book_gate; }

    VectorStore(std::string path, Clock clock) : m_path(std::move(path)), m_clock(std::move(clock)) {}
    VectorStore(const VectorStore&) = delete;
    VectorStore& operator=(const VectorStore&) = delete;

private:
    // A connection borrowed from the store's idle list for one operation.
    class Lease {
    public:
        Lease(VectorStore& store, std::unique_ptr<database::Connection> conn)
            : m_store(&store), m_conn(std::move(conn)) {}
        Lease(Lease&&) noexcept = default;
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        database::Connection& operator*() { return *m_conn; }
        database::Connection* operator->() { return m_conn.get(); }

    private:
        VectorStore* m_store;
        std::unique_ptr<database::Connection> m_conn;
    };

    // Which side of a snapshot's moment one step of sync_vectors sets: rows written at or before it
    // become active, rows written after it hidden.
    enum class Activity { Active, Hidden };

    Result<Lease> connection();
    Result<void> init_table();
    Result<void> update_active_status(database::Connection& conn, std::string_view book_id, std::int64_t snapshot_ms,
                                      Activity activity);

    std::string m_path;
    Clock m_clock;
    std::mutex m_idle_mutex;
    std::vector<std::unique_ptr<database::Connection>> m_idle;
    mutable BookIndexGate m_book_gate;
};

} // namespace velmora::rag
