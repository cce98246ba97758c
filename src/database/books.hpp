// Books: create, read, list, update and delete. The operations check none of their arguments; the
// book commands validate identifiers and titles before calling them.
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::database::operations {

// Inserts a book with a new id and answers the id.
Result<std::string> create_book(Connection& conn, std::string_view title, const OptText& author,
                                const OptText& project_type);

// Inserts the book as given, its id included, with every field; the times take their defaults.
Result<void> insert_book(Connection& conn, const Book& book);

// Fails with "Query returned no rows" when no book has that id.
Result<Book> get_book(Connection& conn, std::string_view book_id);

// Every book, most recently updated first.
Result<std::vector<Book>> get_books(Connection& conn);

// Writes every field of `metadata` but its id (which is not consulted) into the book `book_id`, and
// sets its updated_at. An absent value stores NULL, so a caller that keeps a field passes its current
// value. An id that names no book changes nothing and succeeds.
Result<void> update_book_metadata(Connection& conn, std::string_view book_id, const Book& metadata);

// Deletes the book and, through the cascades, every row that belongs to it, in one transaction: on
// any failure nothing of the book is deleted. The vector index is not touched here.
Result<void> delete_book(Connection& conn, std::string_view book_id);

} // namespace velmora::database::operations
