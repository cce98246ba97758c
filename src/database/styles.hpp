// A book's saved image-style presets (a name and a prompt), offered by the cover and portrait generators.
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::database::operations {

// Fails with the foreign-key error for an id that names no book.
Result<std::string> create_project_style(Connection& conn, std::string_view book_id, std::string_view name,
                                         std::string_view prompt);

// Newest first; presets of the same second latest-inserted first.
Result<std::vector<ProjectStyle>> get_project_styles(Connection& conn, std::string_view book_id);

// An id that names no preset is not a failure.
Result<void> delete_project_style(Connection& conn, std::string_view style_id);

} // namespace velmora::database::operations
