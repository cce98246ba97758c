/*
 * Exercises creating, listing, updating and deleting books, and storing their covers, against a
 * test database. The tests go through the operations and then use raw SQL, either to plant states
 * the operations would not produce or to count what is left. The delete tests fill every dependent
 * table for a book and compare row counts before and after, for a delete that works and for one
 * that fails at its last step.
 */
#include "database/books.hpp"

#include "common/uuid.hpp"
#include "database/covers.hpp"
#include "test_db.hpp"

namespace velmora::database::testing {
namespace {

using namespace operations;

class BooksTest : public TestDb {};

TEST_F(BooksTest, CreateAndReadBack) {
    auto id = value(create_book(conn, "Dune", "Frank", "fiction"));
    EXPECT_TRUE(is_valid_uuid(id));
    EXPECT_EQ(id.size(), 36u);
    auto book = value(get_book(conn, id));
    EXPECT_EQ(book, (Book{id, "Dune", "Frank", {}, {}, {}, {}, "fiction", {}, {}, {}}));

    auto missing = get_book(conn, "nope");
    EXPECT_EQ(error_of(missing), "Query returned no rows");
}

TEST_F(BooksTest, ListIsMostRecentlyUpdatedFirstByTimeInEitherStoredForm) {
    // All four are created at nearly the same moment, so the times are set by hand below;
    // otherwise creation order could decide the result.
    auto a = add_book("A"), b = add_book("B"), seeded = add_book("Seeded"), late = add_book("Late");
    exec("UPDATE books SET updated_at = '2026-01-01 08:00:00' WHERE id = '" + a + "'");
    exec("UPDATE books SET updated_at = '2026-01-01 23:00:00' WHERE id = '" + b + "'");
    // A sample project of an older version stores RFC 3339; it sorts by its time among the others.
    exec("UPDATE books SET updated_at = '2026-01-01T01:00:00+00:00' WHERE id = '" + seeded + "'");
    exec("UPDATE books SET updated_at = '2026-01-01T23:30:00.250+00:00' WHERE id = '" + late + "'");
    auto books = value(get_books(conn));
    std::vector<std::string> ids;
    for (const auto& book : books)
        ids.push_back(book.id);
    // The stored texts cannot simply be compared: "T" sorts after a space, so the seeded book at
    // 01:00 would come ahead of B at 23:00. Read as times the order is 23:30, 23:00, 08:00, 01:00.
    EXPECT_EQ(ids, (std::vector{late, b, a, seeded}));
}

TEST_F(BooksTest, ListFailsWholeOnABadRow) {
    add_book("Fine");
    auto bad = add_book("Bad");
    // SQLite never converts a blob to text to suit a column, so the title stays a blob and reading
    // it as text fails. The good row beside it must not come back as a partial list.
    exec("UPDATE books SET title = X'00' WHERE id = '" + bad + "'");
    EXPECT_EQ(error_of(get_books(conn)), "Invalid column type Blob at index: 1, name: title");
}

TEST_F(BooksTest, MetadataUpdateWritesEveryFieldAndRefreshesUpdatedAt) {
    auto id = value(create_book(conn, "Old", "Ann", "fiction"));
    add_book("Other");
    // The time is moved far back so that the refresh shows even when the whole test runs within
    // one second.
    exec("UPDATE books SET updated_at = '2000-01-01 00:00:00' WHERE id = '" + id + "'");
    ok(update_book_metadata(conn, id, Book{"ignored", "New", {}, "desc", {}, "sf", {}, {}, "en", "first", "past"}));
    auto book = value(get_book(conn, id));
    // Absent values clear what was stored; the id inside the record is not used.
    EXPECT_EQ(book, (Book{id, "New", {}, "desc", {}, "sf", {}, {}, "en", "first", "past"}));
    // Two rows are newer: the updated book and "Other", which was created just now. Without the
    // refresh the count would be 1.
    EXPECT_EQ(count("SELECT COUNT(*) FROM books WHERE updated_at > '2000-01-01 00:00:00'"), 2);

    // Updating an unknown id is not an error, and it must not insert a book either.
    ok(update_book_metadata(conn, "no-such-book", Book{"", "T"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 2);
}

// Every table that hangs off a book, directly or through its nodes, events and conversations.
const char* const k_book_tables[] = {
    "nodes",
    "character_profiles",
    "setting_profiles",
    "timeline_events",
    "character_event_perspectives",
    "character_conversations",
    "chat_messages",
    "book_conversations",
    "book_chat_messages",
    "research_cards",
    "project_styles",
    "tags",
    "node_tags",
    "project_snapshots",
    "book_covers",
};

// Holds the helpers for the delete tests: fill plants a book with its dependants, and all_rows
// takes a count per table that can be compared before and after.
class DeleteBookTest : public TestDb {
protected:
    // One row in every table for book b1 and for book b2.
    void fill(const std::string& b) {
        // Parents go in before the rows that point at them, since foreign keys are enforced. Every
        // id starts with the book's id, so b1 and b2 never collide.
        exec("INSERT INTO books (id, title) VALUES ('" + b + "', 'T')");
        exec("INSERT INTO nodes (id, book_id, type, title, order_index) VALUES ('" + b + "c', '" + b +
             "', 'character', 'C', 0)");
        exec("INSERT INTO nodes (id, book_id, type, title, order_index) VALUES ('" + b + "s', '" + b +
             "', 'setting', 'S', 1)");
        exec("INSERT INTO character_profiles (node_id) VALUES ('" + b + "c')");
        exec("INSERT INTO setting_profiles (node_id) VALUES ('" + b + "s')");
        exec("INSERT INTO timeline_events (id, book_id, title, order_index) VALUES ('" + b + "e', '" + b +
             "', 'E', 0)");
        exec("INSERT INTO character_event_perspectives (id, character_id, event_id) VALUES ('" + b + "p', '" + b +
             "c', '" + b + "e')");
        exec("INSERT INTO character_conversations (id, character_id) VALUES ('" + b + "cc', '" + b + "c')");
        exec("INSERT INTO chat_messages (id, conversation_id, role, content) VALUES ('" + b + "m', '" + b +
             "cc', 'user', 'hi')");
        exec("INSERT INTO book_conversations (id, book_id) VALUES ('" + b + "bc', '" + b + "')");
        exec("INSERT INTO book_chat_messages (id, conversation_id, role, content) VALUES ('" + b + "bm', '" + b +
             "bc', 'user', 'hi')");
        exec("INSERT INTO research_cards (id, project_id, title, query, content) VALUES ('" + b + "r', '" + b +
             "', 'R', 'q', 'c')");
        exec("INSERT INTO project_styles (id, book_id, name, prompt) VALUES ('" + b + "st', '" + b + "', 'n', 'p')");
        exec("INSERT INTO tags (id, book_id, name) VALUES ('" + b + "t', '" + b + "', 'x')");
        exec("INSERT INTO node_tags (node_id, tag_id) VALUES ('" + b + "c', '" + b + "t')");
        exec("INSERT INTO project_snapshots (id, book_id, data_blob) VALUES ('" + b + "snap', '" + b + "', '{}')");
        exec("INSERT INTO book_covers (book_id) VALUES ('" + b + "')");
    }
    std::int64_t rows(const char* table) { return count(std::string("SELECT COUNT(*) FROM ") + table); }
    // Counts come in the order of k_book_tables, so one index means the same table in two results
    // and also names it in a failure message.
    std::vector<std::int64_t> all_rows() {
        std::vector<std::int64_t> out;
        for (const char* table : k_book_tables)
            out.push_back(rows(table));
        return out;
    }
};

TEST_F(DeleteBookTest, RemovesEveryRowOfTheBookOnly) {
    fill("b1");
    fill("b2");
    auto before = all_rows();
    ok(delete_book(conn, "b1"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);
    auto after = all_rows();
    // Both books were filled alike, so removing one must halve every table: nodes go from 4 to 2,
    // the others from 2 to 1. Any leftover or any row taken from b2 breaks the equality.
    for (std::size_t i = 0; i < after.size(); ++i)
        EXPECT_EQ(after[i] * 2, before[i]) << k_book_tables[i];
    ok(delete_book(conn, "no-such-book"));
}

TEST_F(DeleteBookTest, FailureLeavesTheBookWhole) {
    fill("b1");
    auto before = all_rows();
    // The last statement fails after the others have run: all of them must be undone.
    exec("CREATE TRIGGER keep_books BEFORE DELETE ON books BEGIN SELECT RAISE(ABORT, 'books are kept'); END");
    EXPECT_EQ(error_of(delete_book(conn, "b1")), "books are kept");
    EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);
    EXPECT_EQ(all_rows(), before);
    // No transaction is left open behind the failure.
    exec("DROP TRIGGER keep_books");
    // With the trigger gone the same delete must succeed, which shows that the failed attempt left
    // the connection usable.
    ok(delete_book(conn, "b1"));
    EXPECT_EQ(rows("nodes"), 0);
}

class CoversTest : public TestDb {};

TEST_F(CoversTest, PartialUpdatesKeepWhatIsNotGiven) {
    auto book = add_book();
    // No cover row reads as an empty optional, which callers can tell apart from a row whose image
    // and prompt are both absent.
    EXPECT_EQ(value(get_book_cover(conn, book)), std::nullopt);

    // Neither part: the row is made, empty.
    ok(update_book_cover(conn, book, std::nullopt, std::nullopt));
    EXPECT_EQ(value(get_book_cover(conn, book)), (BookCover{book, std::nullopt, std::nullopt}));

    const Bytes png{137, 80, 78, 71};
    ok(update_book_cover(conn, book, png, std::string(R"({"prompt":"sea"})")));
    // Only the image is given, so the earlier prompt must survive; the call after the next check
    // does the reverse and must keep the image.
    ok(update_book_cover(conn, book, Bytes{1, 2}, std::nullopt));
    EXPECT_EQ(value(get_book_cover(conn, book)), (BookCover{book, Bytes{1, 2}, R"({"prompt":"sea"})"}));

    ok(update_book_cover(conn, book, std::nullopt, std::string("{}")));
    EXPECT_EQ(value(get_book_cover(conn, book)), (BookCover{book, Bytes{1, 2}, "{}"}));

    // An empty image stays an empty image, not "no image".
    ok(update_book_cover(conn, book, Bytes{}, std::nullopt));
    EXPECT_EQ(value(get_book_cover(conn, book))->image_data, Bytes{});
    // The five updates all went to one row: the first made it and the others changed it in place.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_covers"), 1);
}

TEST_F(CoversTest, UnknownBookFailsOnTheForeignKey) {
    EXPECT_EQ(error_of(update_book_cover(conn, "no-such-book", Bytes{1}, std::nullopt)),
              "FOREIGN KEY constraint failed");
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_covers"), 0);
}

} // namespace
} // namespace velmora::database::testing
