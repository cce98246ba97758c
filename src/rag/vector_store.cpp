#include "rag/vector_store.hpp"

#include "common/log.hpp"
#include "common/unicode.hpp"
#include "common/uuid.hpp"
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
#include <queue>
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
constexpr const char* create_indexes_sql = "CREATE INDEX IF NOT EXISTS vectors_by_book ON vectors (book_id, is_active);"
                                           "CREATE INDEX IF NOT EXISTS vectors_by_node ON vectors (node_id);";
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

// Squared Euclidean distance between the query and a stored vector, read in place from the row (which
// need not be aligned). Eight independent sums let the compiler keep the loop in vector registers.
float squared_distance(const float* query, const std::uint8_t* stored) {
    std::array<float, 8> sums{};
    std::array<float, 8> lanes{};
    for (std::size_t k = 0; k < embedding_width; k += 8) {
        std::memcpy(lanes.data(), stored + k * sizeof(float), sizeof(lanes));
        if constexpr (std::endian::native == std::endian::big) {
            for (auto& value : lanes)
                value = std::bit_cast<float>(std::byteswap(std::bit_cast<std::uint32_t>(value)));
        }
        for (std::size_t lane = 0; lane < 8; ++lane) {
            float d = query[k + lane] - lanes[lane];
            sums[lane] += d * d;
        }
    }
    return ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
}

Error runtime_error(const Error& cause) {
    return Error(cause.code, "Runtime error: " + cause.message);
}

} // namespace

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

Result<database::FileImage> VectorStore::snapshot() {
    // A connection of its own, without the memory map of the pooled ones: the copy reads every page
    // once, and mapped pages would count against the process as much as the copy itself.
    auto conn = TRY(database::Connection::open(m_path, database::OpenMode::ReadOnly));
    return database::FileImage::copy_of(conn);
}

Result<std::unique_ptr<VectorStore>> VectorStore::open(const std::string& directory, Clock clock) {
    std::error_code ec;
    std::filesystem::create_directories(directory, ec);
    if (ec)
        return fail(ErrorCode::Io,
                    fmt::format("Failed to create the vector store directory {}: {}", directory, ec.message()));
    auto path = (std::filesystem::path(directory) / file_name).string();
    auto store = std::make_unique<VectorStore>(path, std::move(clock));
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

Result<void> VectorStore::add_document(std::string_view text, std::span<const float> vector,
                                       std::optional<std::string> node_id, std::optional<std::int32_t> chunk_index,
                                       std::string_view book_id) {
    // The table is reached before the ids are checked, so a store without its table reports that first.
    auto conn = TRY(connection());
    auto insert = TRY(conn->prepare("INSERT INTO vectors (id, text, vector, node_id, chunk_index, book_id, created_at, "
                                    "is_active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1)"));
    TRY(checked_book_id(book_id, BlankId::OwnMessage));
    TRY(check_width(vector));
    TRY(insert.bind_all(new_uuid_v4(), text, encode_vector(vector), node_id, chunk_index, book_id, m_clock()));
    return insert.run();
}

Result<void> VectorStore::sync_vectors(std::string_view book_id, std::int64_t snapshot_ms) {
    TRY(checked_book_id(book_id, BlankId::AsInvalid));
    auto conn = TRY(connection());
    auto tx = TRY(database::Transaction::begin(*conn));
    TRY(update_active_status(*conn, book_id, snapshot_ms, Activity::Hidden));
    TRY(update_active_status(*conn, book_id, snapshot_ms, Activity::Active));
    return tx.commit();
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

Result<std::vector<SearchResult>> VectorStore::search(std::string_view book_id, std::span<const float> query,
                                                      std::size_t limit) {
    TRY(checked_book_id(book_id, BlankId::OwnMessage));
    TRY(check_width(query));
    auto conn = TRY(connection());
    // One read transaction, so the rows found by the scan are still there when their texts are read.
    auto tx = TRY(database::Transaction::begin(*conn));
    // The scan reads only row ids and vectors: selecting the texts too would copy every chunk's text out
    // of its page. Each vector is read in place from the row.
    auto scan = TRY(conn->prepare("SELECT rowid, vector FROM vectors WHERE book_id = ?1 AND is_active = 1"));
    TRY(scan.bind_all(book_id));
    if (limit == 0)
        return std::vector<SearchResult>{};

    struct Hit {
        float distance;
        std::int64_t rowid; // rows are scanned in row-id order, so this also keeps ties in writing order
    };
    auto nearer = [](const Hit& a, const Hit& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.rowid < b.rowid;
    };
    // The `limit` nearest rows seen so far, the farthest of them on top.
    std::priority_queue<Hit, std::vector<Hit>, decltype(nearer)> best(nearer);
    alignas(32) std::array<float, embedding_width> query_values{};
    std::copy(query.begin(), query.end(), query_values.begin());

    while (TRY(scan.step())) {
        const auto row = scan.row();
        const auto blob = TRY(row.blob_view(1));
        if (blob.size() != vector_bytes)
            return fail(fmt::format("A stored vector has {} bytes instead of {}", blob.size(), vector_bytes));
        float distance = squared_distance(query_values.data(), blob.data());
        // A NaN would break the ordering the heap relies on: such a row ranks last.
        if (std::isnan(distance))
            distance = std::numeric_limits<float>::infinity();
        Hit hit{distance, TRY(row.i64(0))};
        if (best.size() == limit && !nearer(hit, best.top()))
            continue;
        best.push(hit);
        if (best.size() > limit)
            best.pop();
    }

    std::vector<Hit> hits(best.size());
    for (std::size_t i = hits.size(); i-- > 0; best.pop())
        hits[i] = best.top();
    std::vector<SearchResult> out;
    out.reserve(hits.size());
    for (const auto& hit : hits) {
        auto read = TRY(conn->prepare("SELECT text, node_id FROM vectors WHERE rowid = ?1"));
        TRY(read.bind(1, hit.rowid));
        if (!TRY(read.step()))
            return fail("A row found by the search has gone");
        auto row = read.row();
        out.push_back(SearchResult{TRY(row.text(0)), TRY(row.optional_text(1)), hit.distance});
    }
    TRY(tx.commit());
    return out;
}

Result<void> VectorStore::delete_by_book_id(std::string_view book_id) {
    TRY(checked_book_id(book_id, BlankId::AsInvalid));
    auto conn = TRY(connection());
    TRY(conn->run("DELETE FROM vectors WHERE book_id = ?1", book_id));
    return {};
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
    auto conn = TRY(connection());
    TRY(conn->run("DELETE FROM vectors WHERE node_id = ?1", node_id));
    return {};
}

Result<std::vector<std::string>> VectorStore::book_ids() {
    auto conn = TRY(connection());
    return conn->query<std::string>("SELECT DISTINCT book_id FROM vectors",
                                    [](const database::Row& row) { return row.text(0); });
}

Result<std::int64_t> VectorStore::sweep_book(std::string_view book_id,
                                             const std::optional<std::vector<std::string>>& owners) {
    auto conn = TRY(connection());
    if (!owners)
        return conn->run("DELETE FROM vectors WHERE book_id = ?1", book_id);
    auto tx = TRY(database::Transaction::begin(*conn));
    auto stored = TRY(conn->query<std::string>(
        "SELECT DISTINCT node_id FROM vectors WHERE book_id = ?1 AND node_id IS NOT NULL",
        [](const database::Row& row) { return row.text(0); }, book_id));
    std::unordered_set<std::string_view> kept(owners->begin(), owners->end());
    std::int64_t deleted = 0;
    for (const auto& node_id : stored) {
        if (!kept.contains(node_id))
            deleted += TRY(conn->run("DELETE FROM vectors WHERE book_id = ?1 AND node_id = ?2", book_id, node_id));
    }
    TRY(tx.commit());
    return deleted;
}

} // namespace velmora::rag
