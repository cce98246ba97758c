#include "database/covers.hpp"

#include "database/record_rows.hpp"

#include <string>

namespace velmora::database::operations {

Result<std::optional<BookCover>> get_book_cover(Connection& conn, std::string_view book_id) {
    return conn.query_optional<BookCover>(
        "SELECT book_id, image_data, image_metadata FROM book_covers WHERE book_id = ?1", record_from_row<BookCover>,
        book_id);
}

Result<void> update_book_cover(Connection& conn, std::string_view book_id, const OptBytes& image_data,
                               const OptText& image_metadata) {
    // IGNORE covers only the key conflict: a book id that names no book still fails on the foreign key.
    TRY(conn.run("INSERT OR IGNORE INTO book_covers (book_id) VALUES (?1)", book_id));

    // Only the given parts are written, so storing a new image keeps the metadata of the previous one.
    std::string sql = "UPDATE book_covers SET updated_at = CURRENT_TIMESTAMP";
    if (image_data)
        sql += ", image_data = ?";
    if (image_metadata)
        sql += ", image_metadata = ?";
    sql += " WHERE book_id = ?";

    auto stmt = TRY(conn.prepare(sql));
    int index = 0;
    if (image_data) // alive in the caller until the statement has run
        TRY(stmt.bind_borrowed(++index, *image_data));
    if (image_metadata)
        TRY(stmt.bind(++index, *image_metadata));
    TRY(stmt.bind(++index, book_id));
    TRY(stmt.run());
    return {};
}

} // namespace velmora::database::operations
