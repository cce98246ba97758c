/*
 * Runs VectorStore against a real SQLite file in a temporary directory made for each test. Rows go
 * in through the store or, to plant older tables or rows the store has not seen, through a second
 * plain connection to the same file. Most searches ask for the vector on axis 0, so the expected
 * order follows from each row's axis and the order of writing. A clock held by the fixture stamps
 * new rows, and moving it before a write decides which rows a later synchronisation hides.
 * Searches may be answered from matrices kept in memory, so several tests also check that these
 * stay in step with the file.
 */
#include "rag/vector_store.hpp"

#include "common/uuid.hpp"
#include "database/connection.hpp"
#include "rag/embedding_service.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

using velmora::rag::embedding_width;
using velmora::rag::SearchResult;
using velmora::rag::VectorStore;
namespace fs = std::filesystem;
namespace database = velmora::database;

namespace {

// A vector pointing along one axis, scaled: distances between such vectors are easy to order.
std::vector<float> axis(std::size_t k, float scale = 1.0f) {
    // Full width matters here, since the store refuses vectors of another length. With k = 5 and
    // scale 2, element 5 is 2 and the rest are 0.
    std::vector<float> v(embedding_width, 0.0f);
    v[k] = scale;
    return v;
}

// Rows planted by plain SQL bypass the store, so the vector column has to be given as bytes. This
// copies the floats as they lie in memory, in host byte order.
std::vector<std::uint8_t> blob(std::size_t k) {
    auto v = axis(k);
    std::vector<std::uint8_t> bytes(v.size() * sizeof(float));
    std::memcpy(bytes.data(), v.data(), bytes.size());
    return bytes;
}

// Keeps the order of the hits, so comparing the result with a list checks the ranking as well as
// the membership.
std::vector<std::string> texts(const std::vector<SearchResult>& hits) {
    std::vector<std::string> out;
    for (const auto& hit : hits)
        out.push_back(hit.text);
    return out;
}

// Each test gets its own fixture object, hence its own directory, clock and book ids. A test's
// local stores and connections are destroyed before TearDown runs, so the files are closed by the
// time the directory is deleted.
class VectorStoreTest : public testing::Test {
protected:
    void SetUp() override {
        // The random part of the name keeps test processes that run at the same time out of each
        // other's files.
        dir = fs::path(testing::TempDir()) / ("velmora_vectors_" + velmora::new_uuid_v4());
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // The clock is a lambda over the fixture, so a later change of now applies to a store that is
    // already open. Assertions that return early need a void function, so a failure is recorded
    // with EXPECT and reported to the caller as a null pointer.
    std::shared_ptr<VectorStore> open() {
        auto store = VectorStore::open(dir.string(), [this] { return now; });
        // The streamed part is evaluated only when the check fails, so error() is never read from
        // a successful result.
        EXPECT_TRUE(store.has_value()) << store.error().message;
        return store ? std::move(*store) : nullptr;
    }
    // Creates the directory first, because some tests plant a table before any store has been
    // opened. Called as a temporary, the connection lives until the end of the full statement;
    // held in a local, it stays open beside the store.
    database::Connection raw() {
        fs::create_directories(dir);
        return std::move(*database::Connection::open((dir / VectorStore::file_name).string()));
    }
    // Rows on axis 0 at scale 1 are 0 away from this fixed query, and rows on any other axis all
    // tie at 2. Among ties the order of writing decides, which is what most expected lists rely
    // on.
    std::vector<std::string> search(VectorStore& store, const std::string& book, std::size_t limit = 10) {
        auto hits = store.search(book, axis(0), limit);
        EXPECT_TRUE(hits.has_value()) << hits.error().message;
        return hits ? texts(*hits) : std::vector<std::string>{};
    }
    // A failed ASSERT leaves only this helper, not the test that called it. Each row gets chunk
    // index 0; without a node argument its node id is null.
    void add(VectorStore& store, const std::string& text, std::size_t k, const std::string& book,
             std::optional<std::string> node = std::nullopt) {
        auto added = store.add_document(text, axis(k), std::move(node), 0, book);
        ASSERT_TRUE(added.has_value()) << added.error().message;
    }

    fs::path dir;
    // In milliseconds. Tests move it before a write to choose the row's creation time, which
    // sync_vectors later compares with its cut-off.
    std::int64_t now = 1'700'000'000'000;
    const std::string book = velmora::new_uuid_v4();
    const std::string other_book = velmora::new_uuid_v4();
};

} // namespace

// The inner scope closes the first store, so the second one can find "kept" only by reading the
// file.
TEST_F(VectorStoreTest, CreatesTheDirectoryAndKeepsRowsAcrossOpens) {
    {
        auto store = open();
        ASSERT_TRUE(store);
        EXPECT_TRUE(search(*store, book).empty());
        add(*store, "kept", 1, book);
    }
    auto conn = raw();
    // Ordering by cid gives the columns in table order. That order counts: the sweep test below
    // inserts a row with positional values and no column names.
    auto columns = conn.query<std::string>("SELECT name FROM pragma_table_info('vectors') ORDER BY cid",
                                           [](const database::Row& row) { return row.text(0); });
    EXPECT_EQ(*columns, (std::vector<std::string>{"id", "text", "vector", "node_id", "chunk_index", "book_id",
                                                  "created_at", "is_active"}));
    auto store = open();
    EXPECT_EQ(search(*store, book), std::vector<std::string>{"kept"});
}

// The table itself already has the current layout here, so opening has to add the index without
// any migration of rows.
TEST_F(VectorStoreTest, AFileOfTheCurrentLayoutGainsTheBooksNodeIndexOnOpen) {
    {
        auto store = open();
        add(*store, "kept", 1, book, velmora::new_uuid_v4());
    }
    // As a file written before the index existed.
    ASSERT_TRUE(raw().execute("DROP INDEX vectors_by_book_node"));
    auto store = open();
    auto conn = raw();
    // Column 3 of SQLite's EXPLAIN QUERY PLAN output is the readable detail. A covering index
    // answers the query without visiting the table rows, which carry the large vector blobs.
    auto plan = conn.query<std::string>(
        "EXPLAIN QUERY PLAN SELECT DISTINCT node_id FROM vectors WHERE book_id = 'b' AND node_id IS NOT NULL",
        [](const database::Row& row) { return row.text(3); });
    ASSERT_TRUE(plan);
    EXPECT_NE(plan->front().find("COVERING INDEX vectors_by_book_node"), std::string::npos) << plan->front();
}

// A start sweeps every book; a sweep must not throw away a matrix that a search has just built, and
// the rows it does delete leave the matrix in step without a rebuild.
TEST_F(VectorStoreTest, ASweepKeepsTheBooksMatrix) {
    auto store = open();
    const std::string kept_node = velmora::new_uuid_v4(), gone_node = velmora::new_uuid_v4();
    // "gone" lies on axis 0 and comes first at distance 0. The other two tie at 2 and keep the
    // order in which they were written.
    add(*store, "kept", 1, book, kept_node);
    add(*store, "gone", 0, book, gone_node);
    add(*store, "no node", 2, book);
    EXPECT_EQ(search(*store, book), (std::vector<std::string>{"gone", "kept", "no node"}));
    // The search above has built the matrix. A rebuild would also take in the row planted next, so
    // both the size and the search result would change.
    const auto built = store->matrix_bytes();
    ASSERT_GT(built, 0u);
    // Rows written behind the store's back are not seen by a matrix that stays (the header's
    // invariant 3): they show whether the matrix was built again.
    ASSERT_TRUE(
        raw().run("INSERT INTO vectors VALUES ('foreign', 'foreign', ?1, NULL, NULL, ?2, 0, 1)", blob(0), book));

    // Both nodes are still listed, so no row goes. The planted row has no node id, so the sweep
    // leaves it in the file; at distance 0 it would show up in the next search if the matrix had
    // been built again.
    auto swept = store->sweep_book(book, std::vector<std::string>{kept_node, gone_node});
    ASSERT_TRUE(swept);
    EXPECT_EQ(*swept, 0);
    EXPECT_EQ(store->matrix_bytes(), built);
    EXPECT_EQ(search(*store, book), (std::vector<std::string>{"gone", "kept", "no node"}));

    // Now only one node is listed. The result counts the deleted rows, here just "gone"; "no node"
    // survives because rows with a null node id are not swept.
    swept = store->sweep_book(book, std::vector<std::string>{kept_node});
    ASSERT_TRUE(swept);
    EXPECT_EQ(*swept, 1);
    // Two things are checked at once: the deleted row has left the matrix, and "foreign" is still
    // absent, so the row was taken out in place.
    EXPECT_EQ(search(*store, book), (std::vector<std::string>{"kept", "no node"}));
    // A book that is gone and has no rows left deletes nothing either.
    swept = store->sweep_book(other_book, std::nullopt);
    ASSERT_TRUE(swept);
    EXPECT_EQ(*swept, 0);
    EXPECT_EQ(search(*store, book), (std::vector<std::string>{"kept", "no node"}));
}

TEST_F(VectorStoreTest, SearchesNearestFirstWithinTheBooksActiveRows) {
    auto store = open();
    // Distances from axis 0: the same axis at scale 1 is 0 away, scale 2 is 1, another axis is 2.
    ASSERT_TRUE(store->add_document("far", axis(5), std::nullopt, std::nullopt, book));
    ASSERT_TRUE(store->add_document("exact", axis(0), velmora::new_uuid_v4(), 0, book));
    ASSERT_TRUE(store->add_document("near", axis(0, 2.0f), std::nullopt, std::nullopt, book));
    ASSERT_TRUE(store->add_document("tie", axis(7), std::nullopt, std::nullopt, book));
    ASSERT_TRUE(store->add_document("other book", axis(0), std::nullopt, std::nullopt, other_book));
    // Starts as an ordinary vector on axis 1. One NaN element makes its whole distance NaN, yet
    // the row is accepted and still returned, behind all rows that have a real distance.
    auto broken = axis(1);
    broken[2] = std::nanf("");
    ASSERT_TRUE(store->add_document("not a number", broken, std::nullopt, std::nullopt, book));

    // "far" and "tie" are both 2 away, so the one added first leads. The row of the other book
    // matches the query exactly but must not appear.
    EXPECT_EQ(search(*store, book), (std::vector<std::string>{"exact", "near", "far", "tie", "not a number"}));
    // The limit cuts the ranked list, so the two nearest remain. A limit of 0 is no error and
    // gives an empty result.
    EXPECT_EQ(search(*store, book, 2), (std::vector<std::string>{"exact", "near"}));
    EXPECT_TRUE(search(*store, book, 0).empty());
    EXPECT_EQ(search(*store, other_book), std::vector<std::string>{"other book"});

    auto hits = store->search(book, axis(0), 4);
    ASSERT_TRUE(hits);
    EXPECT_FLOAT_EQ((*hits)[0].distance, 0.0f);
    EXPECT_FLOAT_EQ((*hits)[1].distance, 1.0f);
    EXPECT_FLOAT_EQ((*hits)[2].distance, 2.0f);
    EXPECT_TRUE((*hits)[0].node_id.has_value());
    EXPECT_FALSE((*hits)[1].node_id.has_value()); // added without node id and chunk index

    auto conn = raw();
    // Five rows were added without node id and chunk index: "far", "near", "tie", "other book" and
    // "not a number". Missing values are stored as NULL, and new rows start out active.
    auto nulls = conn.query_one<std::int64_t>(
        "SELECT count(*) FROM vectors WHERE node_id IS NULL AND chunk_index IS NULL AND is_active = 1",
        [](const database::Row& row) { return row.i64(0); });
    EXPECT_EQ(*nulls, 5);
}

TEST_F(VectorStoreTest, SyncMovesTheActiveBoundaryToTheMillisecond) {
    auto store = open();
    // Holds the cut-off still while now moves on. The rows of this book get the times t - 1, t, t
    // and t + 1.
    const std::int64_t t = now;
    now = t - 1;
    add(*store, "before", 1, book);
    now = t;
    add(*store, "at", 2, book);
    add(*store, "at, same millisecond", 3, book);
    now = t + 1;
    add(*store, "after", 4, book);
    add(*store, "other book after", 4, other_book);

    // The cut-off is inclusive: both rows stamped t stay, while the one at t + 1 is hidden.
    ASSERT_TRUE(store->sync_vectors(book, t));
    EXPECT_EQ(search(*store, book), (std::vector<std::string>{"before", "at", "at, same millisecond"}));
    ASSERT_TRUE(store->sync_vectors(book, t - 1));
    EXPECT_EQ(search(*store, book), std::vector<std::string>{"before"});
    // One millisecond before the oldest row, so the whole book is hidden but nothing is deleted.
    ASSERT_TRUE(store->sync_vectors(book, t - 2));
    EXPECT_TRUE(search(*store, book).empty());
    // Moving the cut-off forward brings hidden rows back, here all four. The other book has a row
    // at t + 1 too and stayed visible throughout, because a synchronisation touches one book only.
    ASSERT_TRUE(store->sync_vectors(book, t + 1));
    EXPECT_EQ(search(*store, book).size(), 4u);
    EXPECT_EQ(search(*store, other_book), std::vector<std::string>{"other book after"});

    // Flipping in place: the rows keep their ids and no copies pile up.
    auto conn = raw();
    // Counted twice, as distinct ids and as rows: four rows of one book and one of the other make
    // 5 either way. A hide or restore done by copying rows would push the second count higher.
    auto count = conn.query_one<std::int64_t>("SELECT count(DISTINCT id) FROM vectors",
                                              [](const database::Row& row) { return row.i64(0); });
    auto rows = conn.query_one<std::int64_t>("SELECT count(*) FROM vectors",
                                             [](const database::Row& row) { return row.i64(0); });
    EXPECT_EQ(*count, 5);
    EXPECT_EQ(*rows, 5);
}

// Hidden rows cannot be seen by searching, so after each delete the cut-off is moved forward
// again. A row that had only been hidden would then come back and fail the check.
TEST_F(VectorStoreTest, DeletesByBookAndByNodeWhetherActiveOrHidden) {
    auto store = open();
    const std::string node = velmora::new_uuid_v4();
    // The same node id is used in both books, which shows that deleting by node is not limited to
    // one of them.
    add(*store, "node chunk", 1, book, node);
    now += 10;
    add(*store, "hidden node chunk", 2, book, node);
    add(*store, "other node", 3, book, velmora::new_uuid_v4());
    add(*store, "other book", 1, other_book, node);
    // The first chunk was written 10 ms before the second, so a cut-off 5 ms back falls between
    // them.
    ASSERT_TRUE(store->sync_vectors(book, now - 5)); // hides the second chunk

    ASSERT_TRUE(store->delete_vectors_by_node_id(node));
    ASSERT_TRUE(store->sync_vectors(book, now));
    EXPECT_EQ(search(*store, book), std::vector<std::string>{"other node"});
    // Its only row carried the deleted node id, so this book is now empty.
    EXPECT_TRUE(search(*store, other_book).empty());

    add(*store, "again", 1, other_book);
    ASSERT_TRUE(store->sync_vectors(book, 0)); // everything of the book hidden
    ASSERT_TRUE(store->delete_by_book_id(book));
    ASSERT_TRUE(store->sync_vectors(book, now));
    EXPECT_TRUE(search(*store, book).empty());
    EXPECT_EQ(search(*store, other_book), std::vector<std::string>{"again"});
}

// The single row uses the book id as its node id as well, so a delete let through by either check
// could find it. It has to be there after all the refused calls.
TEST_F(VectorStoreTest, ChecksIdsBeforeTouchingRows) {
    auto store = open();
    add(*store, "row", 1, book, book);
    const std::string empty_msg = "Validation Error: book_id cannot be empty";
    const std::string uuid_msg = "Validation Error: book_id must be a valid UUID";
    const std::string node_msg = "Validation Error: node_id must be a valid UUID";
    // Folds success and failure into one string, so each case below is a single comparison that
    // also prints the actual message.
    auto message = [](const velmora::Result<void>& r) { return r ? std::string("ok") : r.error().message; };
    auto search_message = [&](const std::string& id) {
        auto r = store->search(id, axis(0), 5);
        return r ? std::string("ok") : r.error().message;
    };
    auto add_message = [&](const std::string& id) { return message(store->add_document("t", axis(0), {}, {}, id)); };

    EXPECT_EQ(add_message(""), empty_msg);
    EXPECT_EQ(add_message("   "), empty_msg);
    // These bytes are U+3000, the ideographic space, followed by a tab. Blank is judged by Unicode
    // white space, not by ASCII alone.
    EXPECT_EQ(add_message("\xE3\x80\x80\t"), empty_msg);
    // Blanks around an otherwise valid id are not trimmed; the id is refused as malformed.
    EXPECT_EQ(add_message(" " + book), uuid_msg);
    EXPECT_EQ(add_message(book + "0"), uuid_msg);
    EXPECT_EQ(search_message("  "), empty_msg);
    EXPECT_EQ(search_message("not-a-uuid"), uuid_msg);
    // Adding and searching have a separate message for an empty id. Here an empty id is simply
    // reported as an invalid UUID.
    EXPECT_EQ(message(store->delete_by_book_id("")), uuid_msg);
    EXPECT_EQ(message(store->sync_vectors("nope", 0)), uuid_msg);
    EXPECT_EQ(message(store->delete_vectors_by_node_id("")), node_msg);
    EXPECT_EQ(message(store->delete_vectors_by_node_id(book + "'; DROP TABLE vectors; --")), node_msg);
    EXPECT_EQ(search(*store, book), std::vector<std::string>{"row"});

    // Other UUID forms pass the check but are stored and compared as written.
    std::string upper = book;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string simple = book;
    std::erase(simple, '-');
    // Each form denotes the same UUID but acts as a book of its own, so each search finds just the
    // row added under that very spelling.
    for (const std::string& form : {upper, simple, "{" + book + "}", "urn:uuid:" + book}) {
        EXPECT_EQ(add_message(form), "ok") << form;
        EXPECT_EQ(search(*store, form).size(), 1u) << form;
    }
    EXPECT_EQ(search(*store, book), std::vector<std::string>{"row"});

    // The width is checked on writes and on queries alike, for vectors that are too short as well
    // as too long.
    EXPECT_FALSE(store->add_document("short", std::vector<float>(3, 0.0f), {}, {}, book));
    EXPECT_FALSE(store->search(book, std::vector<float>(385, 0.0f), 5));
}

namespace {

// One older table layout with a row to plant in it. The text {book} in the insert is replaced by
// the real book id before it runs, while the vector and the node id are bound as parameters.
struct OldTable {
    const char* name;
    const char* create;
    const char* insert; // ?1 vector, ?2 a node id
};

} // namespace

// Both layouts hold the same row, so one expected result serves for both. The stored time 99
// becomes 0 and the row becomes active, even in the nine-column table where its flag was 0; id,
// text, chunk index and node id are kept.
TEST_F(VectorStoreTest, MigratesOlderLayoutsInPlace) {
    const std::string node = velmora::new_uuid_v4();
    const std::vector<OldTable> layouts = {
        {"seven columns, no active flag",
         "CREATE TABLE vectors (id TEXT, text TEXT, vector BLOB, node_id TEXT, chunk_index INTEGER, book_id TEXT, "
         "created_at INTEGER)",
         "INSERT INTO vectors VALUES ('r1', 'old text', ?1, ?2, 3, '{book}', 99)"},
        {"nine columns",
         "CREATE TABLE vectors (id TEXT, text TEXT, vector BLOB, node_id TEXT, chunk_index INTEGER, book_id TEXT, "
         "created_at INTEGER, is_active INTEGER, extra TEXT)",
         "INSERT INTO vectors VALUES ('r1', 'old text', ?1, ?2, 3, '{book}', 99, 0, 'x')"},
    };
    for (const auto& layout : layouts) {
        // Each layout needs a file without a vectors table, since the one of the previous round
        // has already been migrated.
        fs::remove_all(dir);
        {
            // The scope closes this connection before the store opens the file and rewrites the
            // table.
            auto conn = raw();
            ASSERT_TRUE(conn.execute(layout.create));
            std::string insert = layout.insert;
            insert.replace(insert.find("{book}"), 6, book);
            ASSERT_TRUE(conn.run(insert, blob(0), node));
        }
        auto store = open();
        ASSERT_TRUE(store) << layout.name;
        EXPECT_EQ(search(*store, book), std::vector<std::string>{"old text"}) << layout.name;
        auto conn = raw();
        auto row = conn.query_one<std::string>(
            "SELECT id || '|' || chunk_index || '|' || created_at || '|' || is_active || '|' || node_id FROM vectors",
            [](const database::Row& r) { return r.text(0); });
        ASSERT_TRUE(row) << layout.name;
        // Reads as id r1, chunk index 3, time 0 in place of 99, active, then the node id.
        EXPECT_EQ(*row, "r1|3|0|1|" + node) << layout.name;
        // A migrated row has time 0, so it stays active after any synchronisation.
        ASSERT_TRUE(store->sync_vectors(book, 0));
        EXPECT_EQ(search(*store, book).size(), 1u) << layout.name;
    }
}

// The planted table has no book_id column at all. The fallback name is not a UUID, so no valid
// book id can match such rows, and searches and book deletes pass them by; a node delete looks at
// the node id alone.
TEST_F(VectorStoreTest, RowsWithoutBookBecomeUnknownAndOnlyNodeDeletesReachThem) {
    const std::string node = velmora::new_uuid_v4();
    {
        auto conn = raw();
        ASSERT_TRUE(
            conn.execute("CREATE TABLE vectors (id TEXT, text TEXT, vector BLOB, node_id TEXT, chunk_index INTEGER)"));
        ASSERT_TRUE(conn.run("INSERT INTO vectors VALUES ('r1', 'orphan', ?1, ?2, 0)", blob(0), node));
    }
    auto store = open();
    ASSERT_TRUE(store);
    // Opens a new connection for each count, so the number comes from the file and not from
    // anything the store holds in memory.
    auto count = [&] {
        return *raw().query_one<std::int64_t>("SELECT count(*) FROM vectors WHERE book_id = 'unknown'",
                                              [](const database::Row& r) { return r.i64(0); });
    };
    EXPECT_EQ(count(), 1);
    EXPECT_TRUE(search(*store, book).empty());
    ASSERT_TRUE(store->delete_by_book_id(book));
    EXPECT_EQ(count(), 1);
    ASSERT_TRUE(store->delete_vectors_by_node_id(node));
    EXPECT_EQ(count(), 0);
}

// Each case breaks the migration in another way: a required column is missing, a vector is only
// four bytes long, or a chunk index is not a number. The open has to fail and leave the table and
// its row as they were.
TEST_F(VectorStoreTest, FailedMigrationLeavesTheOldTable) {
    struct Case {
        const char* name;
        const char* create;
        const char* insert;
        std::string message_start;
    };
    const std::vector<Case> cases = {
        {"no node_id", "CREATE TABLE vectors (id TEXT, text TEXT, vector BLOB, chunk_index INTEGER)",
         "INSERT INTO vectors VALUES ('r1', 'old', ?1, 0)", "Runtime error: Migration failed: missing column node_id"},
        {"vectors of another width",
         "CREATE TABLE vectors (id TEXT, text TEXT, vector BLOB, node_id TEXT, chunk_index INTEGER, book_id TEXT)",
         "INSERT INTO vectors VALUES ('r1', 'old', x'00000000', NULL, 0, 'b')", "Runtime error: "},
        {"a text where a number belongs",
         "CREATE TABLE vectors (id TEXT, text TEXT, vector BLOB, node_id TEXT, chunk_index TEXT, book_id TEXT)",
         "INSERT INTO vectors VALUES ('r1', 'old', ?1, NULL, 'first', 'b')", "Runtime error: "},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        {
            auto conn = raw();
            ASSERT_TRUE(conn.execute(c.create));
            std::string insert = c.insert;
            // One case writes its vector as a literal and has no parameter, and SQLite reports an
            // error when a value is bound to a parameter that does not exist.
            if (insert.find("?1") != std::string::npos)
                ASSERT_TRUE(conn.run(insert, blob(0)));
            else
                ASSERT_TRUE(conn.execute(insert));
        }
        auto store = VectorStore::open(dir.string());
        ASSERT_FALSE(store.has_value()) << c.name;
        // Only the start is compared: after "Runtime error: " the wording is left open for two of
        // the cases.
        EXPECT_TRUE(store.error().message.starts_with(c.message_start)) << c.name << ": " << store.error().message;
        auto conn = raw();
        // Listing all tables also shows that no half-filled helper table stays behind after the
        // failure.
        auto tables = conn.query<std::string>("SELECT name FROM sqlite_master WHERE type = 'table'",
                                              [](const database::Row& r) { return r.text(0); });
        EXPECT_EQ(*tables, std::vector<std::string>{"vectors"}) << c.name;
        auto rows =
            conn.query_one<std::string>("SELECT text FROM vectors", [](const database::Row& r) { return r.text(0); });
        EXPECT_EQ(*rows, "old") << c.name;
    }
}

// The number of columns alone marks a table as current: eight columns with meaningless names and
// untyped values still open, and the table is left as it is.
TEST_F(VectorStoreTest, EightColumnsAreTakenAsCurrentWithoutChecks) {
    {
        auto conn = raw();
        ASSERT_TRUE(conn.execute("CREATE TABLE vectors (a, b, c, d, e, f, g, h)"));
        ASSERT_TRUE(conn.execute("INSERT INTO vectors VALUES (1, 2, 3, 4, 5, 6, 7, 8)"));
    }
    ASSERT_TRUE(VectorStore::open(dir.string()).has_value());
    auto conn = raw();
    auto columns = conn.query<std::string>("SELECT name FROM pragma_table_info('vectors')",
                                           [](const database::Row& r) { return r.text(0); });
    EXPECT_EQ(columns->front(), "a");
}

TEST_F(VectorStoreTest, CorruptFileFailsToOpen) {
    fs::create_directories(dir);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the store opens the file. A run of x has no SQLite header, which gives SQLite's own "not a
    // database" error.
    std::ofstream(dir / VectorStore::file_name) << std::string(8192, 'x');
    auto store = VectorStore::open(dir.string());
    ASSERT_FALSE(store.has_value());
    EXPECT_NE(store.error().message.find("not a database"), std::string::npos) << store.error().message;
}

namespace {

// Takes the generator by reference, so successive calls continue one sequence and give different
// vectors.
std::vector<float> random_vector(std::mt19937& rng) {
    std::normal_distribution<float> normal;
    std::vector<float> v(embedding_width);
    for (auto& x : v)
        x = normal(rng);
    return v;
}

} // namespace

// The in-memory matrices against the scan of the file, through a run of every kind of write: each
// search gives the same texts, node ids and distances, to the bit, in the same order (rows that are not
// a number and exact ties included).
TEST_F(VectorStoreTest, MatrixSearchesMatchTheFileScanThroughEveryWrite) {
    auto cached = open();
    // Works on the same file without a matrix and so serves as the reference. All writes below go
    // through the cached store, because a matrix does not notice rows written by another
    // connection.
    auto stored = VectorStore::open(
        dir.string(), [this] { return now; }, velmora::rag::SearchCache::None);
    ASSERT_TRUE(stored);
    std::mt19937 rng(42);
    std::vector<std::string> nodes;
    for (int i = 0; i < 12; ++i)
        nodes.push_back(velmora::new_uuid_v4());
    const auto twin = random_vector(rng); // rows with one vector tie on distance for every query
    int written = 0;
    auto add_random = [&](const std::string& to_book) {
        // This is a copy, so the NaN that may be set next never reaches twin itself. Roughly one
        // row in seven repeats twin, and one in eleven gets a NaN.
        auto v = rng() % 7 == 0 ? twin : random_vector(rng);
        if (rng() % 11 == 0)
            v[rng() % embedding_width] = std::nanf("");
        ASSERT_TRUE(cached->add_document("row " + std::to_string(written++), v, nodes[rng() % nodes.size()],
                                         static_cast<std::int32_t>(rng() % 5), to_book));
    };
    auto compare = [&](const std::string& step) {
        for (const std::string& of : {book, other_book}) {
            // 1 and 10 cut the list, where a wrong order among ties would change which rows
            // appear. 1000 is more than all the rows ever written, so it compares the complete
            // ranking.
            for (std::size_t limit : {1u, 10u, 1000u}) {
                auto query = rng() % 3 == 0 ? twin : random_vector(rng);
                auto a = cached->search(of, query, limit);
                auto b = (*stored)->search(of, query, limit);
                ASSERT_TRUE(a && b) << step;
                ASSERT_EQ(a->size(), b->size()) << step;
                for (std::size_t i = 0; i < a->size(); ++i) {
                    EXPECT_EQ((*a)[i].text, (*b)[i].text) << step << " hit " << i;
                    EXPECT_EQ((*a)[i].node_id, (*b)[i].node_id) << step << " hit " << i;
                    // Compared as bit patterns because NaN never equals NaN; a plain comparison
                    // would fail on the rows with a NaN distance even when both stores agree.
                    EXPECT_EQ(std::bit_cast<std::uint32_t>((*a)[i].distance),
                              std::bit_cast<std::uint32_t>((*b)[i].distance))
                        << step << " hit " << i;
                }
            }
        }
    };

    compare("empty"); // builds both books' matrices before any row exists
    // Every fourth row goes to the other book, giving 225 and 75 rows. The clock moves one
    // millisecond per row, so each has a time of its own.
    for (int i = 0; i < 300; ++i) {
        now += 1;
        add_random(i % 4 == 3 ? other_book : book);
    }
    compare("adds");
    // The 300 rows carry the times start + 1 to start + 300, so this is start + 150: the first 150
    // rows lie at or before it, 113 of them in the book that is restored.
    const auto middle = now - 150;
    ASSERT_TRUE(cached->delete_vectors_by_node_id(nodes[0]));
    ASSERT_TRUE(cached->delete_vectors_by_node_id(nodes[1]));
    compare("node deletes");
    std::vector<std::vector<float>> chunks{random_vector(rng), twin, random_vector(rng)};
    std::vector<velmora::rag::NodeDocument> documents;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        documents.push_back({"replacement", chunks[i], static_cast<std::int32_t>(i)});
    // The replacement rows are stamped with the current time, which is after the middle, so the
    // restore that follows hides them again.
    ASSERT_TRUE(cached->write_node_documents(nodes[2], book, documents, velmora::rag::NodeRowsWrite::Replace));
    compare("node rows replaced");
    ASSERT_TRUE(cached->sync_vectors(book, middle));
    compare("restore to the middle");
    add_random(book);
    compare("add after the restore");
    ASSERT_TRUE(cached->sync_vectors(book, now));
    compare("restore to now");
    // Nodes 5 to 11 are kept. Nodes 0 and 1 were deleted earlier, so the rows that go now belong
    // to nodes 2, 3 and 4.
    auto swept = cached->sweep_book(book, std::vector<std::string>(nodes.begin() + 5, nodes.end()));
    ASSERT_TRUE(swept);
    EXPECT_GT(*swept, 0);
    compare("sweep");
    ASSERT_TRUE(cached->delete_by_book_id(other_book));
    compare("book deleted");
    add_random(other_book);
    compare("book written again");

    // About one and a half KiB a row: the vector itself and little beside it.
    auto rows = *raw().query_one<std::int64_t>("SELECT count(*) FROM vectors WHERE is_active = 1",
                                               [](const database::Row& row) { return row.i64(0); });
    // The last comparison searched both books, so both matrices are in memory. Hidden rows are
    // left out of the count, and each active row needs at least its floats.
    EXPECT_GE(cached->matrix_bytes(), static_cast<std::size_t>(rows) * embedding_width * sizeof(float));
    // Allows 2048 bytes a row, plus a fixed margin for spare capacity and small overheads that do
    // not grow with the rows.
    EXPECT_LE(cached->matrix_bytes(), static_cast<std::size_t>(rows) * 2048 + 64 * 1536 * 2 + 4096);
}

// Covers replacing and appending a node's rows, and what is left when such a write fails. The row
// of another node has to come through every step.
TEST_F(VectorStoreTest, NodeRowsAreReplacedInOneWrite) {
    auto store = open();
    const std::string node = velmora::new_uuid_v4();
    add(*store, "old 0", 1, book, node);
    add(*store, "old 1", 2, book, node);
    add(*store, "someone else", 3, book, velmora::new_uuid_v4());
    EXPECT_EQ(search(*store, book).size(), 3u);

    using velmora::rag::NodeDocument;
    using velmora::rag::NodeRowsWrite;
    const auto near = axis(0), far = axis(4);
    std::vector<NodeDocument> documents{{"new 0", far, 0}, {"new 1", near, 1}};
    // Deletes "old 0" and "old 1" and adds the two new rows. "new 1" is 0 away from the query and
    // "new 0" is 2 away.
    ASSERT_TRUE(store->write_node_documents(node, book, documents, NodeRowsWrite::Replace));
    // "new 0" ties with the older "someone else": the row written first goes first.
    EXPECT_EQ(search(*store, book), (std::vector<std::string>{"new 1", "someone else", "new 0"}));
    // Rowid order is the order of insertion here, so this checks that the documents were written
    // in the order given.
    auto indexes = raw().query<std::int64_t>(
        "SELECT chunk_index FROM vectors WHERE node_id = ?1 ORDER BY rowid",
        [](const database::Row& row) { return row.i64(0); }, node);
    EXPECT_EQ(*indexes, (std::vector<std::int64_t>{0, 1}));

    auto message = [](const velmora::Result<void>& r) { return r ? std::string("ok") : r.error().message; };
    // A vector of the wrong width adds nothing; Append leaves the rows, Replace has deleted them.
    std::vector<float> short_vector(3, 0.0f);
    // The first document is valid and only the second is too short. The size stays 3 after the
    // append, so the valid one is not added on its own either.
    std::vector<NodeDocument> broken{{"fine", near, 0}, {"short", short_vector, 1}};
    EXPECT_NE(message(store->write_node_documents(node, book, broken, NodeRowsWrite::Append)), "ok");
    EXPECT_EQ(search(*store, book).size(), 3u);
    EXPECT_EQ(message(store->write_node_documents(node, "", documents, NodeRowsWrite::Replace)),
              "Validation Error: book_id cannot be empty");
    // The call above failed on its empty book id, yet the node's former rows are gone: the delete
    // of a Replace stands even when adding fails.
    EXPECT_EQ(search(*store, book), std::vector<std::string>{"someone else"});
    // A malformed node id is refused with its own message, and the remaining row is not touched.
    EXPECT_EQ(message(store->write_node_documents("nope", book, documents, NodeRowsWrite::Replace)),
              "Validation Error: node_id must be a valid UUID");
    EXPECT_EQ(search(*store, book), std::vector<std::string>{"someone else"});
}
