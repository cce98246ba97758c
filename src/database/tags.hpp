// A book's tags and their links to the book's nodes.
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::database::operations {

Result<std::string> create_tag(Connection& conn, std::string_view book_id, std::string_view name, const OptText& color);

// Both lists are ordered by name, byte order (upper case before lower case).
Result<std::vector<Tag>> get_tags(Connection& conn, std::string_view book_id);
Result<std::vector<Tag>> get_tags_for_node(Connection& conn, std::string_view node_id);

// Replaces the node's tags with the given ones, in one transaction: on any failure (a tag of another
// book, an id twice, an id that names no tag or node) the node keeps its former tags.
Result<void> set_node_tags(Connection& conn, std::string_view node_id, const std::vector<std::string>& tag_ids);

// Turns the setting types of the book's setting profiles into tags of the same name (reusing a tag of
// the book with exactly that name) attached to those settings. Only adds; running it again writes nothing.
Result<void> migrate_setting_types_to_tags(Connection& conn, std::string_view book_id);

// An id that names no tag changes nothing and is not a failure; deleting a tag takes its links.
Result<void> update_tag(Connection& conn, std::string_view tag_id, std::string_view name, const OptText& color);
Result<void> delete_tag(Connection& conn, std::string_view tag_id);

} // namespace velmora::database::operations
