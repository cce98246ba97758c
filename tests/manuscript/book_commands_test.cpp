/*
 * Tests the book commands from the outside: each is called by name with JSON arguments, and its
 * answer or error text is compared. The fixture's ok and error helpers wait for the answer, so the
 * steps of a test run strictly in order. Where the commands do not show or set a value, the tests
 * go to the database or the vector table directly.
 */
#include "fixture.hpp"

using namespace velmora;
using velmora::testing::ManuscriptTest;

namespace {

using BookCommands = ManuscriptTest;

TEST_F(BookCommands, CreateListAndUpdateMetadata) {
    auto first = new_book("First");
    // An empty title is accepted. Arguments use camelCase keys, while the answers below use
    // snake_case.
    auto second = ok("create_book", {{"title", ""}, {"author", "Me"}, {"projectType", "fiction"}}).get<std::string>();
    EXPECT_TRUE(is_valid_uuid(second));
    auto books = ok("get_books");
    ASSERT_EQ(books.size(), 2u);
    // Comparing the dumped text fixes the order of the keys and requires unset fields to be
    // present as null. The id, title, author and project type are taken from the answer itself, so
    // the check holds whichever book comes first.
    EXPECT_EQ(books[0].dump(), R"({"id":")" + books[0]["id"].get<std::string>() + R"(","title":)" +
                                   books[0]["title"].dump() + R"(,"author":)" + books[0]["author"].dump() +
                                   R"(,"description":null,"elevator_pitch":null,"genre":null,"theme":null,)"
                                   R"("project_type":)" +
                                   books[0]["project_type"].dump() +
                                   R"(,"language":null,"point_of_view":null,"tense":null})");

    ok("update_book_metadata", {{"bookId", second}, {"title", "Full"}, {"genre", "Noir"}, {"tense", "Past"}});
    // Only bookId and title: every other field is cleared, and the book becomes the latest updated.
    exec("UPDATE books SET updated_at = '2000-01-01 00:00:00' WHERE id = ?1", first);
    ok("update_book_metadata", {{"bookId", first}, {"title", "Renamed"}, {"author", nullptr}});
    books = ok("get_books");
    // The list puts the latest updated book first. Had the update not renewed the timestamp, the
    // date set in 2000 would leave this book last.
    EXPECT_EQ(books[0]["id"], first);
    EXPECT_EQ(books[0]["title"], "Renamed");
    EXPECT_TRUE(books[0]["author"].is_null());
    // The other book keeps its values, so the clearing reached only the row with the given id.
    EXPECT_EQ(books[1]["genre"], "Noir");
    EXPECT_EQ(books[1]["tense"], "Past");

    // An unknown id changes nothing and succeeds.
    EXPECT_TRUE(ok("update_book_metadata", {{"bookId", new_uuid_v4()}, {"title", "x"}}).is_null());
}

TEST_F(BookCommands, ArgumentErrorsUseTheDispatchersWords) {
    EXPECT_EQ(error("create_book", {{"name", "x"}}),
              "invalid args `title` for command `create_book`: command create_book missing required key title");
    EXPECT_EQ(error("update_book_metadata", {{"bookId", "b"}, {"title", 3}}),
              "invalid args `title` for command `update_book_metadata`: invalid type: integer `3`, expected a string");
    // 256 is one above the largest byte. The first 58 characters are exactly the expected prefix,
    // which leaves the wording of the reason after it open.
    EXPECT_EQ(error("upload_book_cover", {{"bookId", "b"}, {"imageData", {1, 256}}}).substr(0, 58),
              "invalid args `imageData` for command `upload_book_cover`: ");
}

TEST_F(BookCommands, CoverSizeLimitAndReplacement) {
    auto book = new_book();
    EXPECT_TRUE(ok("get_book_cover", {{"bookId", book}}).is_null());

    // The limit is inclusive: 10 * 1024 * 1024 = 10,485,760 bytes pass, and one byte more is
    // refused.
    std::vector<int> limit(10'485'760, 7);
    ok("upload_book_cover", {{"bookId", book}, {"imageData", limit}});
    limit.push_back(7);
    EXPECT_EQ(error("upload_book_cover", {{"bookId", book}, {"imageData", limit}}),
              "Image too large. Max size is 10MB.");
    // The refused upload left the earlier image in place.
    EXPECT_EQ(ok("get_book_cover", {{"bookId", book}})["image_data"].size(), 10'485'760u);

    // A second upload replaces the image and keeps the stored metadata.
    exec("UPDATE book_covers SET image_metadata = 'meta' WHERE book_id = ?1", book);
    ok("upload_book_cover", {{"bookId", book}, {"imageData", {1, 2, 3}}});
    EXPECT_EQ(ok("get_book_cover", {{"bookId", book}}).dump(),
              R"({"book_id":")" + book + R"(","image_data":[1,2,3],"image_metadata":"meta"})");

    // One byte passes the size check, so the error comes from the database: the id is well formed
    // but no book has it.
    EXPECT_EQ(error("upload_book_cover", {{"bookId", new_uuid_v4()}, {"imageData", {1}}}),
              "FOREIGN KEY constraint failed");
}

TEST_F(BookCommands, DeleteRemovesVectorRowsThenTheBook) {
    auto book = new_book();
    auto other = new_book("Other");
    auto chapter = new_node(book, "chapter", "One");
    auto kept = new_node(other, "chapter", "Kept");
    ok("update_node_content", {{"nodeId", chapter}, {"content", "<p>alpha</p>"}});
    ok("update_node_content", {{"nodeId", kept}, {"content", "<p>beta</p>"}});
    // Both chapters must be indexed before the delete, or the later check that one row is left
    // would prove little.
    ASSERT_EQ(vector_rows().size(), 2u);

    EXPECT_EQ(error("delete_book", {{"bookId", "not-a-uuid"}}), "Validation Error: book_id must be a valid UUID");
    EXPECT_EQ(ok("get_books").size(), 2u);

    // The same id in upper case passes the check but matches nothing in either store.
    std::string upper = book;
    std::ranges::transform(upper, upper.begin(), ::toupper);
    ok("delete_book", {{"bookId", upper}});
    EXPECT_EQ(ok("get_books").size(), 2u);
    EXPECT_EQ(vector_rows().size(), 2u);

    ok("delete_book", {{"bookId", book}});
    auto books = ok("get_books");
    ASSERT_EQ(books.size(), 1u);
    EXPECT_EQ(books[0]["id"], other);
    // The chapter goes together with its book.
    EXPECT_TRUE(ok("get_node", {{"nodeId", chapter}}).is_null());
    auto rows = vector_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].book_id, other);
    // A valid id that matches no book is a success, unlike the malformed one above.
    ok("delete_book", {{"bookId", new_uuid_v4()}});
}

TEST_F(BookCommands, PoisonedLockFailsEveryDatabaseCommand) {
    // The book has to be created first, because create_book fails once the lock is poisoned.
    auto book = new_book();
    try {
        // The exception leaves the scope while the guard is alive, so the guard is destroyed
        // during unwinding, and that poisons the lock.
        auto guard = services->db.lock();
        throw std::runtime_error("fault while holding the lock");
    } catch (const std::runtime_error&) {
    }
    // One set of arguments serves all the commands, and keys a command does not use do no harm.
    // The real book id gets delete_book past its UUID check, so the lock is what stops it.
    for (const char* name : {"get_books", "create_book", "get_book_cover", "delete_book"})
        EXPECT_EQ(error(name, {{"bookId", book}, {"title", "t"}}), "poisoned lock: another task failed inside") << name;
}

} // namespace
