// A book's cover: one row per book, created on first store and deleted with the book.
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"

#include <optional>
#include <string_view>

namespace velmora::database::operations {

// None when the book has no cover row.
Result<std::optional<BookCover>> get_book_cover(Connection& conn, std::string_view book_id);

// Stores the given parts of the cover and refreshes its updated_at. A part that is not given keeps
// its stored value: this never clears the image or the metadata. Fails with the foreign-key error
// for an id that names no book.
Result<void> update_book_cover(Connection& conn, std::string_view book_id, const OptBytes& image_data,
                               const OptText& image_metadata);

} // namespace velmora::database::operations
