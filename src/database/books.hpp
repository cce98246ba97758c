// Books: create, read, list, update and delete. The operations check none of their arguments; the
// book commands validate identifiers and titles before calling them.
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::database::operations {

// Everything of a book that update_book_metadata writes. Every field is written: an absent value
// stores NULL, so a caller that keeps a field passes its current value.
struct BookMetadata {
    std::string title;
    OptText author;
    OptText description;
    OptText elevator_pitch;
    OptText genre;
    OptText theme;
    OptText project_type;
    OptText language;
    OptText point_of_view;
    OptText tense;

    // The metadata held in a book record (its id is not part of it).
    static BookMetadata of(const Book& book);
};

// Inserts a book with a new id and answers the id.
Result<std::string> create_book(Connection& conn, std::string_view title, const OptText& author,
                                const OptText& project_type);

// Fails with "Query returned no rows" when no book has that id.
Result<Book> get_book(Connection& conn, std::string_view book_id);

// Every book, most recently updated first.
Result<std::vector<Book>> get_books(Connection& conn);

// Also sets the book's updated_at. An id that names no book changes nothing and succeeds.
Result<void> update_book_metadata(Connection& conn, std::string_view book_id, const BookMetadata& metadata);

// Deletes the book and, through the cascades, every row that belongs to it, in one transaction: on
// any failure nothing of the book is deleted. The vector index is not touched here.
Result<void> delete_book(Connection& conn, std::string_view book_id);

} // namespace velmora::database::operations
