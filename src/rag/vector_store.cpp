#include "rag/vector_store.hpp"

#include "common/log.hpp"
#include "common/unicode.hpp"
#include "common/uuid.hpp"
#include "database/file_check.hpp"
#include "database/file_copy.hpp"
#include "rag/embedding_service.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <limits>
#include <mutex>
#include <unordered_set>

namespace velmora::rag {
namespace {

constexpr std::string_view log_target = log::target<"rag::vector_store">;
constexpr std::size_t vector_bytes = embedding_width * sizeof(float);
// Idle connections kept for reuse; more concurrent operations open extra ones and close them after.
constexpr std::size_t max_idle_connections = 8;

// The current layout. STRICT and the CHECKs make the table admit only well-formed rows, so a migration
// that meets a value it cannot convert fails instead of carrying it over.
constexpr const char* create_table_sql = R"sql(
CREATE TABLE {} (
    id TEXT NOT NULL,
    text TEXT NOT NULL,
    vector BLOB NOT NULL CHECK (length(vector) = 1536),
    node_id TEXT,
    chunk_index INTEGER CHECK (chunk_index BETWEEN -2147483648 AND 2147483647),
    book_id TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    is_active INTEGER NOT NULL CHECK (is_active IN (0, 1))
) STRICT)sql";
// Made on every open, so a file from before an index existed gains it there. The book's node ids serve
// the sweep at each start, which would otherwise read every row of the book.
constexpr const char* create_indexes_sql =
    "CREATE INDEX IF NOT EXISTS vectors_by_book ON vectors (book_id, is_active);"
    "CREATE INDEX IF NOT EXISTS vectors_by_node ON vectors (node_id);"
    "CREATE INDEX IF NOT EXISTS vectors_by_book_node ON vectors (book_id, node_id);";
constexpr const char* insert_sql = "INSERT INTO vectors (id, text, vector, node_id, chunk_index, book_id, created_at, "
                                   "is_active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1) RETURNING rowid";
constexpr std::array<const char*, 8> columns = {"id",          "text",    "vector",     "node_id",
                                                "chunk_index", "book_id", "created_at", "is_active"};

// Whether a blank id gets its own message before the UUID check.
enum class BlankId { OwnMessage, AsInvalid };

Result<void> checked_book_id(std::string_view book_id, BlankId blank) {
    if (blank == BlankId::OwnMessage && unicode::trim_white_space(book_id).empty())
        return fail(ErrorCode::Validation, "Validation Error: book_id cannot be empty");
    if (!is_valid_uuid(book_id))
        return fail(ErrorCode::Validation, "Validation Error: book_id must be a valid UUID");
    return {};
}

Result<void> check_width(std::span<const float> vector) {
    if (vector.size() != embedding_width)
        return fail(fmt::format("Invalid vector length {}: the index holds vectors of {} values", vector.size(),
                                embedding_width));
    return {};
}

// Vectors are stored as little-endian float32 whatever the host.
std::vector<std::uint8_t> encode_vector(std::span<const float> vector) {
    std::vector<std::uint8_t> bytes(vector_bytes);
    std::memcpy(bytes.data(), vector.data(), vector_bytes);
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < bytes.size(); i += 4)
            std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                         bytes.begin() + static_cast<std::ptrdiff_t>(i + 4));
    }
    return bytes;
}

// Vectors are read back as host floats whatever the host.
void decode_vector(const std::uint8_t* stored, float* out) {
    std::memcpy(out, stored, vector_bytes);
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t k = 0; k < embedding_width; ++k)
            out[k] = std::bit_cast<float>(std::byteswap(std::bit_cast<std::uint32_t>(out[k])));
    }
}

// Squared Euclidean distance between the query and a stored vector. Eight independent sums let the
// compiler keep the loop in vector registers; both search paths use this one function, so they rank
// alike to the last bit. A NaN would break the ordering the ranking relies on: such a row ranks last.
float squared_distance(const float* query, const float* stored) {
    std::array<float, 8> sums{};
    for (std::size_t k = 0; k < embedding_width; k += 8) {
        for (std::size_t lane = 0; lane < 8; ++lane) {
            float d = query[k + lane] - stored[k + lane];
            sums[lane] += d * d;
        }
    }
    float distance = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
    return std::isnan(distance) ? std::numeric_limits<float>::infinity() : distance;
}

Error stored_width_error(std::size_t bytes) {
    return Error(fmt::format("A stored vector has {} bytes instead of {}", bytes, vector_bytes));
}

// The `limit` nearest rows, nearest first; ties go to the row written first (the smaller row id), so
// the order does not depend on the order rows are scanned in.
class NearestRows {
public:
    struct Hit {
        float distance;
        std::int64_t rowid;
    };

    explicit NearestRows(std::size_t limit) : m_limit(limit) { m_best.reserve(std::min<std::size_t>(limit, 4096) + 1); }

    // Whether a row this far away could still enter: lets the scan skip the heap for most rows.
    bool admits(float distance, std::int64_t rowid) const {
        return m_best.size() < m_limit || nearer({distance, rowid}, m_best.front());
    }
    void offer(float distance, std::int64_t rowid) {
        if (!admits(distance, rowid))
            return;
        m_best.push_back({distance, rowid});
        std::push_heap(m_best.begin(), m_best.end(), nearer);
        if (m_best.size() > m_limit) {
            std::pop_heap(m_best.begin(), m_best.end(), nearer);
            m_best.pop_back();
        }
    }
    std::vector<Hit> take() {
        std::sort_heap(m_best.begin(), m_best.end(), nearer);
        return std::move(m_best);
    }

private:
    static bool nearer(const Hit& a, const Hit& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.rowid < b.rowid;
    }
    std::size_t m_limit;
    std::vector<Hit> m_best; // a heap with the farthest on top
};

Error runtime_error(const Error& cause) {
    return Error(cause.code, "Runtime error: " + cause.message);
}

} // namespace

// A book's active vectors, one row after another. Rows are added at the end and a removed row's slot
// is taken by the last row, so the matrix stays contiguous; the row ids say which row is which.
struct VectorStore::BookMatrix {
    std::vector<float> values;
    std::vector<std::int64_t> rowids;
    std::unordered_map<std::int64_t, std::size_t> slots;

    std::size_t rows() const { return rowids.size(); }

    void add(std::int64_t rowid, std::span<const float> vector) {
        if (!slots.try_emplace(rowid, rowids.size()).second)
            return;
        rowids.push_back(rowid);
        values.insert(values.end(), vector.begin(), vector.end());
    }

    void remove(std::int64_t rowid) {
        auto found = slots.find(rowid);
        if (found == slots.end())
            return;
        const std::size_t slot = found->second, last = rowids.size() - 1;
        slots.erase(found);
        if (slot != last) {
            std::copy_n(values.begin() + static_cast<std::ptrdiff_t>(last * embedding_width), embedding_width,
                        values.begin() + static_cast<std::ptrdiff_t>(slot * embedding_width));
            rowids[slot] = rowids[last];
            slots[rowids[slot]] = slot;
        }
        rowids.pop_back();
        values.resize(last * embedding_width);
    }

    std::size_t bytes() const {
        // The hash map's nodes and buckets, as libstdc++ lays them out.
        const std::size_t map_bytes =
            slots.size() * (sizeof(void*) + sizeof(std::pair<const std::int64_t, std::size_t>) + sizeof(std::size_t)) +
            slots.bucket_count() * sizeof(void*);
        return values.capacity() * sizeof(float) + rowids.capacity() * sizeof(std::int64_t) + map_bytes;
    }
};

VectorStore::VectorStore(std::string path, Clock clock, SearchCache cache)
    : m_path(std::move(path)), m_clock(std::move(clock)), m_cache(cache) {}

VectorStore::~VectorStore() = default;

std::int64_t VectorStore::system_clock_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

VectorStore::Lease::~Lease() {
    if (!m_conn)
        return;
    std::lock_guard lock(m_store->m_idle_mutex);
    if (m_store->m_idle.size() < max_idle_connections)
        m_store->m_idle.push_back(std::move(m_conn));
}

Result<VectorStore::Lease> VectorStore::connection() {
    {
        std::lock_guard lock(m_idle_mutex);
        if (!m_idle.empty()) {
            auto conn = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(*this, std::move(conn));
        }
    }
    auto conn = std::make_unique<database::Connection>(TRY(database::Connection::open(m_path)));
    // Memory-mapped reads spare a copy of every page a search scans; NORMAL sync is durable under WAL
    // except for the last commits before a power loss, which a re-index rebuilds.
    TRY(conn->execute("PRAGMA synchronous = NORMAL; PRAGMA mmap_size = 1073741824;"));
    return Lease(*this, std::move(conn));
}

Result<void> VectorStore::snapshot_to(const std::filesystem::path& destination) {
    // A connection of its own, without the memory map of the pooled ones: the copy reads every page
    // once, and mapped pages would count against the process as much as a copy held in memory.
    auto conn = TRY(database::Connection::open(m_path, database::OpenMode::ReadOnly));
    return database::copy_database_file(conn, destination);
}

Result<void> VectorStore::check_file(const std::filesystem::path& file) {
    database::SchemaShape required;
    required.tables.push_back({"vectors", std::vector<std::string>(columns.begin(), columns.end())});
    return database::check_database_file(file, required);
}

Result<std::unique_ptr<VectorStore>> VectorStore::open(const std::string& directory, Clock clock, SearchCache cache) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec)
        return fail(ErrorCode::Io,
                    fmt::format("Failed to create the vector store directory {}: {}", directory, ec.message()));
    auto path = (std::filesystem::path(directory) / file_name).string();
    auto store = std::make_unique<VectorStore>(path, std::move(clock), cache);
    TRY(store->init_table());
    return store;
}

Result<void> VectorStore::init_table() {
    auto conn = TRY(connection());
    // 8 KiB pages hold a chunk of 2000 characters (even of two-byte letters) with its vector without
    // overflow pages, which keeps the search scan to one page per row; the size only takes effect on a
    // new file. Write-ahead logging lets searches read
    // while a save writes; both are stored in the file.
    TRY(conn->execute("PRAGMA page_size = 8192; PRAGMA journal_mode = WAL;"));
    auto tx = TRY(database::Transaction::begin(*conn));
    auto existing = TRY(conn->query<std::string>("SELECT name FROM pragma_table_info('vectors') ORDER BY cid",
                                                 [](const database::Row& row) { return row.text(0); }));
    if (existing.empty()) {
        TRY(conn->execute(fmt::format(create_table_sql, "vectors")));
        TRY(conn->execute(create_indexes_sql));
        return tx.commit();
    }
    if (existing.size() == columns.size()) {
        // Taken as current whatever its columns are called; the indexes exist unless it was made elsewhere.
        if (std::equal(existing.begin(), existing.end(), columns.begin()))
            TRY(conn->execute(create_indexes_sql));
        return tx.commit();
    }

    // Another layout: convert every row into a new table, then swap it in, all in this transaction, so a
    // failure at any step leaves the old table exactly as it was.
    log::info(log_target, "Migrating the vector table from {} columns", existing.size());
    auto has = [&](std::string_view name) {
        return std::find(existing.begin(), existing.end(), name) != existing.end();
    };
    std::vector<std::string> select;
    for (std::string_view column : columns) {
        if (column == "created_at")
            select.emplace_back("0"); // the time of writing is unknown: every snapshot sees such rows
        else if (column == "is_active")
            select.emplace_back("1");
        else if (has(column))
            select.push_back(fmt::format("\"{}\"", column));
        else if (column == "book_id")
            select.emplace_back("'unknown'");
        else
            return std::unexpected(runtime_error(Error(fmt::format("Migration failed: missing column {}", column))));
    }
    auto migrate = [&]() -> Result<void> {
        TRY(conn->execute(fmt::format(create_table_sql, "vectors_migrated")));
        TRY(conn->execute(fmt::format("INSERT INTO vectors_migrated ({}) SELECT {} FROM vectors ORDER BY rowid",
                                      fmt::join(columns, ", "), fmt::join(select, ", "))));
        TRY(conn->execute("DROP TABLE vectors; ALTER TABLE vectors_migrated RENAME TO vectors;"));
        TRY(conn->execute(create_indexes_sql));
        return {};
    };
    if (auto migrated = migrate(); !migrated)
        return std::unexpected(runtime_error(migrated.error()));
    return tx.commit();
}

Result<void> VectorStore::write(const WriteWork& work) {
    std::lock_guard writer(m_write_mutex);
    auto conn = TRY(connection());
    auto tx = TRY(database::Transaction::begin(*conn));
    Changes changes;
    TRY(work(*conn, changes));
    std::unique_lock matrices(m_matrices_mutex);
    TRY(tx.commit());
    for (const auto& book_id : changes.dropped_books)
        m_matrices.erase(book_id);
    for (const auto& [book_id, rowid] : changes.removed)
        if (auto found = m_matrices.find(book_id); found != m_matrices.end())
            found->second->remove(rowid);
    for (const auto& added : changes.added) {
        auto found = m_matrices.find(added.book_id);
        if (found == m_matrices.end())
            continue;
        auto& matrix = *found->second;
        // Grown by an eighth at a time: doubling a large book's matrix would hold twice its memory.
        if (matrix.values.size() == matrix.values.capacity())
            matrix.values.reserve(matrix.values.size() +
                                  std::max<std::size_t>(matrix.values.size() / 8, 64 * embedding_width));
        matrix.add(added.rowid, added.values);
    }
    return {};
}

Result<void> VectorStore::append_row(database::Statement& insert, Changes& changes, std::string_view text,
                                     std::span<const float> vector, const std::optional<std::string>& node_id,
                                     std::optional<std::int32_t> chunk_index, std::string_view book_id) {
    TRY(insert.bind_all(new_uuid_v4(), text, encode_vector(vector), node_id, chunk_index, book_id, m_clock()));
    if (!TRY(insert.step()))
        return fail("The new vector row has no row id");
    auto rowid = TRY(insert.row().i64(0));
    TRY(insert.run());
    TRY(insert.reset());
    changes.added.push_back({std::string(book_id), rowid, {vector.begin(), vector.end()}});
    return {};
}

Result<void> VectorStore::delete_node_rows(database::Connection& conn, std::string_view node_id, Changes& changes) {
    auto deleted = TRY(conn.prepare("DELETE FROM vectors WHERE node_id = ?1 RETURNING book_id, rowid"));
    TRY(deleted.bind_all(node_id));
    while (TRY(deleted.step())) {
        auto row = deleted.row();
        changes.removed.emplace_back(TRY(row.text(0)), TRY(row.i64(1)));
    }
    return {};
}

Result<void> VectorStore::add_document(std::string_view text, std::span<const float> vector,
                                       std::optional<std::string> node_id, std::optional<std::int32_t> chunk_index,
                                       std::string_view book_id) {
    return write([&](database::Connection& conn, Changes& changes) -> Result<void> {
        // The table is reached before the ids are checked, so a store without its table reports that first.
        auto insert = TRY(conn.prepare(insert_sql));
        TRY(checked_book_id(book_id, BlankId::OwnMessage));
        TRY(check_width(vector));
        return append_row(insert, changes, text, vector, node_id, chunk_index, book_id);
    });
}

Result<void> VectorStore::write_node_documents(std::string_view node_id, std::string_view book_id,
                                               std::span<const NodeDocument> documents, NodeRowsWrite mode) {
    if (mode == NodeRowsWrite::Replace)
        TRY(check_node_id(node_id));
    auto checked = [&]() -> Result<void> {
        TRY(checked_book_id(book_id, BlankId::OwnMessage));
        for (const auto& document : documents)
            TRY(check_width(document.vector));
        return {};
    }();
    if (mode == NodeRowsWrite::Append && (!checked || documents.empty()))
        return checked;
    const std::optional<std::string> owner{std::string(node_id)};
    TRY(write([&](database::Connection& conn, Changes& changes) -> Result<void> {
        if (mode == NodeRowsWrite::Replace)
            TRY(delete_node_rows(conn, node_id, changes));
        if (!checked || documents.empty())
            return {};
        auto insert = TRY(conn.prepare(insert_sql));
        for (const auto& document : documents)
            TRY(append_row(insert, changes, document.text, document.vector, owner, document.chunk_index, book_id));
        return {};
    }));
    return checked;
}

Result<void> VectorStore::sync_vectors(std::string_view book_id, std::int64_t snapshot_ms) {
    TRY(checked_book_id(book_id, BlankId::AsInvalid));
    return write([&](database::Connection& conn, Changes& changes) -> Result<void> {
        TRY(update_active_status(conn, book_id, snapshot_ms, Activity::Hidden));
        TRY(update_active_status(conn, book_id, snapshot_ms, Activity::Active));
        // A restore moves many rows at once: the book's matrix is built again on its next search.
        changes.dropped_books.emplace_back(book_id);
        return {};
    });
}

// One UPDATE flips the flag of the rows that stand on the wrong side of the snapshot time: rows are
// never copied, so a failure leaves no duplicates behind.
Result<void> VectorStore::update_active_status(database::Connection& conn, std::string_view book_id,
                                               std::int64_t snapshot_ms, Activity activity) {
    if (activity == Activity::Active)
        TRY(conn.run("UPDATE vectors SET is_active = 1 WHERE book_id = ?1 AND created_at <= ?2 AND is_active = 0",
                     book_id, snapshot_ms));
    else
        TRY(conn.run("UPDATE vectors SET is_active = 0 WHERE book_id = ?1 AND created_at > ?2 AND is_active = 1",
                     book_id, snapshot_ms));
    return {};
}

Result<std::unique_ptr<VectorStore::BookMatrix>> VectorStore::load_matrix(std::string_view book_id) {
    // A connection of its own without the memory map: the build reads every page of the book once, and
    // mapped pages would stay resident beside the matrix as long as a pooled connection keeps its map.
    auto conn = TRY(database::Connection::open(m_path, database::OpenMode::ReadOnly));
    auto tx = TRY(database::Transaction::begin(conn));
    auto rows = TRY(conn.query_one<std::int64_t>(
        "SELECT count(*) FROM vectors WHERE book_id = ?1 AND is_active = 1",
        [](const database::Row& row) { return row.i64(0); }, book_id));
    auto matrix = std::make_unique<BookMatrix>();
    matrix->values.reserve(static_cast<std::size_t>(rows) * embedding_width);
    matrix->rowids.reserve(static_cast<std::size_t>(rows));
    matrix->slots.reserve(static_cast<std::size_t>(rows));
    auto scan = TRY(conn.prepare("SELECT rowid, vector FROM vectors WHERE book_id = ?1 AND is_active = 1"));
    TRY(scan.bind_all(book_id));
    std::array<float, embedding_width> decoded{};
    while (TRY(scan.step())) {
        const auto row = scan.row();
        const auto blob = TRY(row.blob_view(1));
        if (blob.size() != vector_bytes)
            return std::unexpected(stored_width_error(blob.size()));
        // Within the reserved room: nothing is moved, and no value is written twice.
        decode_vector(blob.data(), decoded.data());
        matrix->add(TRY(row.i64(0)), decoded);
    }
    TRY(tx.commit());
    log::debug(log_target, "Search matrix of book {}: {} rows, {} bytes", book_id, matrix->rows(), matrix->bytes());
    return matrix;
}

Result<std::vector<SearchResult>> VectorStore::search(std::string_view book_id, std::span<const float> query,
                                                      std::size_t limit) {
    TRY(checked_book_id(book_id, BlankId::OwnMessage));
    TRY(check_width(query));
    if (m_cache == SearchCache::None)
        return search_stored(book_id, query, limit);
    const std::string key(book_id);
    {
        std::shared_lock matrices(m_matrices_mutex);
        if (auto found = m_matrices.find(key); found != m_matrices.end())
            return search_matrix(*found->second, query, limit);
    }
    // No writer commits from here until this search has its texts (invariant 2).
    std::lock_guard writer(m_write_mutex);
    {
        std::shared_lock matrices(m_matrices_mutex);
        if (auto found = m_matrices.find(key); found != m_matrices.end())
            return search_matrix(*found->second, query, limit); // built by another search meanwhile
    }
    auto matrix = TRY(load_matrix(book_id));
    const BookMatrix* built = matrix.get();
    {
        std::unique_lock matrices(m_matrices_mutex);
        m_matrices[key] = std::move(matrix);
    }
    std::shared_lock matrices(m_matrices_mutex);
    return search_matrix(*built, query, limit);
}

namespace {

// The texts and node ids of the hits, in one statement, in the hits' order.
Result<std::vector<SearchResult>> read_hits(database::Connection& conn, const std::vector<NearestRows::Hit>& hits) {
    std::string ids = "[";
    for (const auto& hit : hits)
        ids += (ids.size() > 1 ? "," : "") + std::to_string(hit.rowid);
    ids += "]";
    // CROSS JOIN keeps the list as the outer loop: one row-id lookup per hit.
    auto read = TRY(conn.prepare("SELECT v.rowid, v.text, v.node_id FROM json_each(?1) AS j "
                                 "CROSS JOIN vectors AS v ON v.rowid = j.value"));
    TRY(read.bind_all(ids));
    std::unordered_map<std::int64_t, std::size_t> position;
    for (std::size_t i = 0; i < hits.size(); ++i)
        position.emplace(hits[i].rowid, i);
    std::vector<SearchResult> out(hits.size());
    std::vector<bool> found(hits.size(), false);
    while (TRY(read.step())) {
        const auto row = read.row();
        const auto at = position.at(TRY(row.i64(0)));
        out[at] = SearchResult{TRY(row.text(1)), TRY(row.optional_text(2)), hits[at].distance};
        found[at] = true;
    }
    if (std::ranges::find(found, false) != found.end())
        return fail("A row found by the search has gone");
    return out;
}

} // namespace

Result<std::vector<SearchResult>> VectorStore::search_matrix(const BookMatrix& matrix, std::span<const float> query,
                                                             std::size_t limit) {
    if (limit == 0)
        return std::vector<SearchResult>{};
    alignas(32) std::array<float, embedding_width> query_values{};
    std::copy(query.begin(), query.end(), query_values.begin());
    NearestRows nearest(limit);
    const float* row = matrix.values.data();
    for (std::size_t slot = 0; slot < matrix.rows(); ++slot, row += embedding_width) {
        const float distance = squared_distance(query_values.data(), row);
        if (nearest.admits(distance, matrix.rowids[slot]))
            nearest.offer(distance, matrix.rowids[slot]);
    }
    auto conn = TRY(connection());
    return read_hits(*conn, nearest.take());
}

// The scan of the file itself, without the matrix: the reference the matrix is checked against.
Result<std::vector<SearchResult>> VectorStore::search_stored(std::string_view book_id, std::span<const float> query,
                                                             std::size_t limit) {
    auto conn = TRY(connection());
    // One read transaction, so the rows found by the scan are still there when their texts are read.
    auto tx = TRY(database::Transaction::begin(*conn));
    auto scan = TRY(conn->prepare("SELECT rowid, vector FROM vectors WHERE book_id = ?1 AND is_active = 1"));
    TRY(scan.bind_all(book_id));
    if (limit == 0)
        return std::vector<SearchResult>{};
    alignas(32) std::array<float, embedding_width> query_values{};
    std::copy(query.begin(), query.end(), query_values.begin());
    alignas(32) std::array<float, embedding_width> stored{};
    NearestRows nearest(limit);
    while (TRY(scan.step())) {
        const auto row = scan.row();
        const auto blob = TRY(row.blob_view(1));
        if (blob.size() != vector_bytes)
            return std::unexpected(stored_width_error(blob.size()));
        decode_vector(blob.data(), stored.data());
        nearest.offer(squared_distance(query_values.data(), stored.data()), TRY(row.i64(0)));
    }
    auto out = TRY(read_hits(*conn, nearest.take()));
    TRY(tx.commit());
    return out;
}

std::size_t VectorStore::matrix_bytes() const {
    std::shared_lock matrices(m_matrices_mutex);
    std::size_t total = 0;
    for (const auto& [book_id, matrix] : m_matrices)
        total += book_id.capacity() + matrix->bytes();
    return total;
}

Result<void> VectorStore::delete_by_book_id(std::string_view book_id) {
    TRY(checked_book_id(book_id, BlankId::AsInvalid));
    return write([&](database::Connection& conn, Changes& changes) -> Result<void> {
        TRY(conn.run("DELETE FROM vectors WHERE book_id = ?1", book_id));
        changes.dropped_books.emplace_back(book_id);
        return {};
    });
}

Result<void> VectorStore::check_book_id(std::string_view book_id) {
    return checked_book_id(book_id, BlankId::AsInvalid);
}

Result<void> VectorStore::check_node_id(std::string_view node_id) {
    if (!is_valid_uuid(node_id))
        return fail(ErrorCode::Validation, "Validation Error: node_id must be a valid UUID");
    return {};
}

Result<void> VectorStore::delete_vectors_by_node_id(std::string_view node_id) {
    TRY(check_node_id(node_id));
    return write(
        [&](database::Connection& conn, Changes& changes) { return delete_node_rows(conn, node_id, changes); });
}

Result<std::vector<std::string>> VectorStore::book_ids() {
    auto conn = TRY(connection());
    // One step down the book index per book, rather than a walk over every row's entry in it.
    return conn->query<std::string>("WITH RECURSIVE book(id) AS (SELECT min(book_id) FROM vectors UNION ALL "
                                    "SELECT (SELECT min(book_id) FROM vectors WHERE book_id > book.id) FROM book "
                                    "WHERE book.id IS NOT NULL) SELECT id FROM book WHERE id IS NOT NULL",
                                    [](const database::Row& row) { return row.text(0); });
}

Result<std::int64_t> VectorStore::sweep_book(std::string_view book_id,
                                             const std::optional<std::vector<std::string>>& owners) {
    std::int64_t deleted = 0;
    TRY(write([&](database::Connection& conn, Changes& changes) -> Result<void> {
        if (!owners) {
            deleted = TRY(conn.run("DELETE FROM vectors WHERE book_id = ?1", book_id));
            if (deleted > 0)
                changes.dropped_books.emplace_back(book_id);
            return {};
        }
        auto stored = TRY(conn.query<std::string>(
            "SELECT DISTINCT node_id FROM vectors WHERE book_id = ?1 AND node_id IS NOT NULL",
            [](const database::Row& row) { return row.text(0); }, book_id));
        std::unordered_set<std::string_view> kept(owners->begin(), owners->end());
        // The rows that go leave the book's matrix one by one; a sweep that deletes nothing leaves it as
        // it is, so a start does not undo the build of a search made meanwhile.
        auto remove = TRY(conn.prepare("DELETE FROM vectors WHERE book_id = ?1 AND node_id = ?2 RETURNING rowid"));
        for (const auto& node_id : stored) {
            if (kept.contains(node_id))
                continue;
            TRY(remove.bind_all(book_id, node_id));
            while (TRY(remove.step())) {
                changes.removed.emplace_back(std::string(book_id), TRY(remove.row().i64(0)));
                ++deleted;
            }
            TRY(remove.reset());
        }
        return {};
    }));
    return deleted;
}

} // namespace velmora::rag
