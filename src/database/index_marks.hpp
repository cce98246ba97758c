// Bookkeeping that keeps the semantic index true to the database across crashes. The index lives in a
// file of its own, so no transaction spans both: every write of a node's indexed text (content or
// character profile) marks the node in the same transaction, and the mark is deleted once the node's
// rows have been rebuilt from that text. A mark that survives a start names a node whose rows may be
// stale, missing or partial.
//
// Deleting a mark would cost a commit of its own (a save would sync the database twice), so a rebuilt
// node is first only settled: remembered in a table of the connection's temporary database, which
// nothing syncs. Its mark is deleted by the next content save, inside that save's own transaction, or
// by write_settled_index_marks.
// Invariants:
//  1. A node is settled only while its rows match its stored text: every mark forgets an earlier
//     settling of the node, so a later write of its text keeps the mark however the writes interleave.
//  2. A settled mark still in the file costs only time: after a crash the next start rebuilds rows that
//     were already right.
#pragma once

#include "database/connection.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::database::operations {

// Makes the connection's table of settled nodes; init_db runs it once per connection.
Result<void> create_index_settled_table(Connection& conn);

// Marks the node's index rows as out of date and forgets any settling of it. The mark goes with the
// node when it is deleted.
Result<void> mark_index_pending(Connection& conn, std::string_view node_id);

// Records that the marked node's rows have been rebuilt from its stored text (invariant 1); a node
// without a mark is left alone.
Result<void> settle_index_mark(Connection& conn, std::string_view node_id);

// Deletes the marks of every settled node, within the caller's transaction when one is open.
Result<void> write_settled_index_marks(Connection& conn);

struct PendingNode {
    std::string node_id;
    std::string book_id;
};

// Every marked node that is not settled, with its book, in the order they were marked.
Result<std::vector<PendingNode>> get_index_pending(Connection& conn);

// The ids that may own index rows of the book: its nodes and its canon research cards (indexed under
// the card's id; a card that left canon, or went, has no rows).
Result<std::vector<std::string>> get_index_owner_ids(Connection& conn, std::string_view book_id);

Result<bool> book_exists(Connection& conn, std::string_view book_id);

} // namespace velmora::database::operations
