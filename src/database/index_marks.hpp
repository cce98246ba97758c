// Bookkeeping that keeps the semantic index true to the database across crashes. The index lives in a
// file of its own, so no transaction spans both: every write of a node's indexed text (content or
// character profile) marks the node in the same transaction, and the mark is cleared once the node's
// rows have been rebuilt from that text. A mark that survives a start names a node whose rows may be
// stale, missing or partial.
#pragma once

#include "database/connection.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::database::operations {

// Marks the node's index rows as out of date. The mark goes with the node when it is deleted.
Result<void> mark_index_pending(Connection& conn, std::string_view node_id);

// Clears the mark once the rows are rebuilt; no mark is not a failure.
Result<void> clear_index_pending(Connection& conn, std::string_view node_id);

struct PendingNode {
    std::string node_id;
    std::string book_id;
};

// Every marked node with its book, in the order they were marked.
Result<std::vector<PendingNode>> get_index_pending(Connection& conn);

// The ids that may own index rows of the book: its nodes and its canon research cards (indexed under
// the card's id; a card that left canon, or went, has no rows).
Result<std::vector<std::string>> get_index_owner_ids(Connection& conn, std::string_view book_id);

Result<bool> book_exists(Connection& conn, std::string_view book_id);

} // namespace velmora::database::operations
