/*
 * Tracks which nodes need their index rows rebuilt, using a pending table in the main database and
 * a settled table in the connection's temporary one. Marking adds to the first and removes from
 * the second, settling copies an id across, and writing the settled marks clears both. The settled
 * table must exist before the other mark functions run.
 */
#include "database/index_marks.hpp"

#include "database/savepoint.hpp"

namespace velmora::database::operations {

namespace {

Result<std::string> text_column(const Row& row) {
    return row.text(0);
}

} // namespace

Result<void> create_index_settled_table(Connection& conn) {
    return conn.execute("CREATE TEMP TABLE IF NOT EXISTS index_settled (node_id TEXT PRIMARY KEY)");
}

Result<void> mark_index_pending(Connection& conn, std::string_view node_id) {
    // Without this, the next write_settled_index_marks would delete the mark although the text has
    // changed since the rebuild.
    TRY(conn.run("DELETE FROM temp.index_settled WHERE node_id = ?1", node_id));
    // A node already marked keeps its row, and with it its earlier place in the pending order.
    TRY(conn.run("INSERT OR IGNORE INTO main.index_pending (node_id) VALUES (?1)", node_id));
    return {};
}

Result<void> settle_index_mark(Connection& conn, std::string_view node_id) {
    // Selecting from index_pending makes an unmarked node insert nothing.
    TRY(conn.run("INSERT OR IGNORE INTO temp.index_settled (node_id) "
                 "SELECT node_id FROM main.index_pending WHERE node_id = ?1",
                 node_id));
    return {};
}

Result<void> write_settled_index_marks(Connection& conn) {
    // One transaction, so a failure leaves both tables as they were.
    auto savepoint = TRY(Savepoint::begin(conn));
    // Must run before the settled list is emptied, since it reads that list.
    TRY(conn.run("DELETE FROM main.index_pending WHERE node_id IN (SELECT node_id FROM temp.index_settled)"));
    TRY(conn.run("DELETE FROM temp.index_settled"));
    return savepoint.commit();
}

Result<std::vector<PendingNode>> get_index_pending(Connection& conn) {
    // The inner join also skips a mark whose node has no row.
    return conn.query<PendingNode>(
        "SELECT p.node_id, n.book_id FROM main.index_pending p JOIN main.nodes n ON n.id = p.node_id "
        "WHERE p.node_id NOT IN (SELECT node_id FROM temp.index_settled) ORDER BY p.rowid",
        [](const Row& row) -> Result<PendingNode> {
            return PendingNode{TRY(row.text(0)), TRY(row.text(1))};
        });
}

Result<std::vector<std::string>> get_index_owner_ids(Connection& conn, std::string_view book_id) {
    return conn.query<std::string>("SELECT id FROM nodes WHERE book_id = ?1 UNION ALL "
                                   "SELECT id FROM research_cards WHERE project_id = ?1 AND status = 'canon'",
                                   text_column, book_id);
}

Result<bool> book_exists(Connection& conn, std::string_view book_id) {
    // EXISTS yields one row, 0 or 1, even for an unknown id.
    auto found = TRY(conn.query_one<std::int64_t>(
        "SELECT EXISTS (SELECT 1 FROM books WHERE id = ?1)", [](const Row& row) { return row.i64(0); }, book_id));
    return found != 0;
}

} // namespace velmora::database::operations
