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
// The file is the one stored truth. A search scans an in-memory matrix of the book's active vectors
// (about 1.5 KiB a row), built from the file on the book's first search and kept equal to the file by
// every write through this store; a cache that can be dropped and built again at any time. Invariants:
//  1. Writers of rows are serialised by the store, and a write commits and updates the matrices under the
//     matrices' exclusive lock, so a search (under the shared lock) never sees a matrix that differs from
//     the file's committed rows, and the texts it reads afterwards are those of the rows it ranked.
//  2. A matrix is built while no writer can commit (under the writers' lock), so no write falls between
//     the rows it was built from and its first update.
//  3. Rows written to the file by anyone but this store (another process, another store object) are not
//     seen by a built matrix: such writers must not share the file while the store is open.
//
// Each operation borrows one of its connections, so searches run side by side while SQLite orders the
// writes. Every value reaches SQL as a bound parameter.
#pragma once

#include "common/result.hpp"
#include "database/connection.hpp"
#include "rag/book_index_gate.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora::rag {

struct SearchResult {
    std::string text;
    std::optional<std::string> node_id;
    float distance = 0; // squared Euclidean distance to the query
};

// One row of a node, as written by write_node_documents.
struct NodeDocument {
    std::string_view text;
    std::span<const float> vector;
    std::int32_t chunk_index = 0;
};

// Whether write_node_documents first deletes the node's earlier rows.
enum class NodeRowsWrite { Append, Replace };

// Whether searches keep each book's active vectors in memory (the product always does; the file-only
// scan remains as the reference the cache is checked against).
enum class SearchCache { InMemory, None };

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
    static Result<std::unique_ptr<VectorStore>> open(const std::string& directory, Clock clock = system_clock_ms,
                                                     SearchCache cache = SearchCache::InMemory);

    // Appends one active row. "Validation Error: book_id cannot be empty" for a book id that is blank,
    // "Validation Error: book_id must be a valid UUID" when it is not a UUID; the vector must have 384 values.
    Result<void> add_document(std::string_view text, std::span<const float> vector, std::optional<std::string> node_id,
                              std::optional<std::int32_t> chunk_index, std::string_view book_id);

    // Writes the rows of one node in one transaction with one prepared statement: with Replace, every
    // earlier row of the node (active or hidden) is deleted first, so the node's rows change at once or
    // not at all. Replace checks the node id first ("Validation Error: node_id must be a valid UUID"). A
    // book id or vector that fails its check (the messages of add_document) adds nothing, while Replace
    // still deletes the earlier rows, as a deletion followed by a failed addition would.
    Result<void> write_node_documents(std::string_view node_id, std::string_view book_id,
                                      std::span<const NodeDocument> documents, NodeRowsWrite mode);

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
    // many rows went. The book id is not checked, so rows stored by older versions are reached too. The
    // book's matrix stays: the deleted rows leave it one by one, and a sweep that deletes nothing leaves
    // it untouched.
    Result<std::int64_t> sweep_book(std::string_view book_id, const std::optional<std::vector<std::string>>& owners);

    // Writes a consistent copy of the store's file as it stands between two writes to `destination`, for
    // the library archive.
    Result<void> snapshot_to(const std::filesystem::path& destination);
    // Whether a store file from outside (a restored archive) is one this program can adopt: a sound
    // SQLite file holding the rows' table with every column, and no trigger or view. Says why not.
    static Result<void> check_file(const std::filesystem::path& file);

    // Memory held by the in-memory matrices of the books searched so far, in bytes.
    std::size_t matrix_bytes() const;

    // Orders the writers of a book's rows against whole-book deletions, restores and repairs
    // (book_index_gate.hpp). The store only lends it: the callers that write rows take it.
    BookIndexGate& book_gate() const { return m_book_gate; }

    VectorStore(std::string path, Clock clock, SearchCache cache = SearchCache::InMemory);
    ~VectorStore();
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

    struct BookMatrix;
    // What one write did to the book's active rows, applied to the matrices as it commits.
    struct Changes {
        struct Added {
            std::string book_id;
            std::int64_t rowid;
            std::vector<float> values;
        };
        std::vector<Added> added;
        std::vector<std::pair<std::string, std::int64_t>> removed; // book id, row id
        std::vector<std::string> dropped_books;                    // matrices to build again
    };
    using WriteWork = std::function<Result<void>(database::Connection&, Changes&)>;

    Result<Lease> connection();
    Result<void> init_table();
    // Runs `work` in one transaction as the only writer, then commits it and applies its changes to
    // the matrices together (invariant 1).
    Result<void> write(const WriteWork& work);
    Result<void> append_row(database::Statement& insert, Changes& changes, std::string_view text,
                            std::span<const float> vector, const std::optional<std::string>& node_id,
                            std::optional<std::int32_t> chunk_index, std::string_view book_id);
    static Result<void> delete_node_rows(database::Connection& conn, std::string_view node_id, Changes& changes);
    // The book's active rows as a matrix, read from the file in one pass into room reserved for them.
    Result<std::unique_ptr<BookMatrix>> load_matrix(std::string_view book_id);
    Result<std::vector<SearchResult>> search_stored(std::string_view book_id, std::span<const float> query,
                                                    std::size_t limit);
    Result<std::vector<SearchResult>> search_matrix(const BookMatrix& matrix, std::span<const float> query,
                                                    std::size_t limit);
    Result<void> update_active_status(database::Connection& conn, std::string_view book_id, std::int64_t snapshot_ms,
                                      Activity activity);

    std::string m_path;
    Clock m_clock;
    SearchCache m_cache;
    std::mutex m_write_mutex;                   // held by each writer of rows and each matrix build
    mutable std::shared_mutex m_matrices_mutex; // shared: a search; exclusive: a commit or a build
    std::unordered_map<std::string, std::unique_ptr<BookMatrix>> m_matrices;
    std::mutex m_idle_mutex;
    std::vector<std::unique_ptr<database::Connection>> m_idle;
    mutable BookIndexGate m_book_gate;
};

} // namespace velmora::rag
