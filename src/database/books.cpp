/*
 * Stores books through single parameterised statements, with deletion as the one operation that
 * spans several. The reads select the same columns in the same order, since both map rows with the
 * same record function. A new book field therefore has to be added to both selects, to insert_book
 * and to update_book_metadata.
 */
#include "database/books.hpp"

#include "common/uuid.hpp"
#include "database/record_rows.hpp"

namespace velmora::database::operations {

Result<std::string> create_book(Connection& conn, std::string_view title, const OptText& author,
                                const OptText& project_type) {
    // The id is made here rather than by the database, so it can be returned without reading the
    // row back.
    std::string id = new_uuid_v4();
    TRY(conn.run("INSERT INTO books (id, title, author, project_type) VALUES (?1, ?2, ?3, ?4)", id, title, author,
                 project_type));
    return id;
}

Result<void> insert_book(Connection& conn, const Book& book) {
    TRY(conn.run("INSERT INTO books (id, title, author, description, elevator_pitch, genre, theme, project_type, "
                 "language, point_of_view, tense) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
                 book.id, book.title, book.author, book.description, book.elevator_pitch, book.genre, book.theme,
                 book.project_type, book.language, book.point_of_view, book.tense));
    return {};
}

Result<Book> get_book(Connection& conn, std::string_view book_id) {
    return conn.query_one<Book>("SELECT id, title, author, description, elevator_pitch, genre, theme, project_type, "
                                "language, point_of_view, tense FROM books WHERE id = ?1",
                                record_from_row<Book>, book_id);
}

Result<std::vector<Book>> get_books(Connection& conn) {
    // datetime() brings differently written times to one form before they are compared. As plain
    // text "2026-01-05T10:00:00" would sort after "2026-01-05 11:00:00", because "T" is greater
    // than a space. A time that SQLite cannot read becomes NULL and comes last.
    return conn.query<Book>("SELECT id, title, author, description, elevator_pitch, genre, theme, project_type, "
                            "language, point_of_view, tense FROM books "
                            "ORDER BY datetime(updated_at) DESC",
                            record_from_row<Book>);
}

Result<void> update_book_metadata(Connection& conn, std::string_view book_id, const Book& m) {
    // The book's id is the last parameter, ?11, after the ten fields; the order of the arguments
    // must follow the numbering.
    TRY(conn.run("UPDATE books SET title = ?1, author = ?2, description = ?3, elevator_pitch = ?4, genre = ?5, "
                 "theme = ?6, project_type = ?7, language = ?8, point_of_view = ?9, tense = ?10, "
                 "updated_at = CURRENT_TIMESTAMP WHERE id = ?11",
                 m.title, m.author, m.description, m.elevator_pitch, m.genre, m.theme, m.project_type, m.language,
                 m.point_of_view, m.tense, book_id));
    return {};
}

Result<void> delete_book(Connection& conn, std::string_view book_id) {
    // Deleting the rows that hang off the book first lets the cascades below each run on a small set;
    // the transaction makes the whole removal all-or-nothing.
    static constexpr const char* statements[] = {
        "DELETE FROM timeline_events WHERE book_id = ?1",
        "DELETE FROM book_conversations WHERE book_id = ?1",
        "DELETE FROM nodes WHERE book_id = ?1",
        "DELETE FROM research_cards WHERE project_id = ?1",
        "DELETE FROM books WHERE id = ?1",
    };
    // This issues a plain BEGIN, which SQLite refuses inside an open transaction, so the caller
    // must not already hold one.
    auto transaction = TRY(Transaction::begin(conn));
    // The books row goes last, after the rows that refer to it. A failed statement returns from
    // the function, and the transaction's destructor then rolls back the deletions already made.
    for (const char* sql : statements)
        TRY(conn.run(sql, book_id));
    TRY(transaction.commit());
    return {};
}

} // namespace velmora::database::operations
