#include "database/index_marks.hpp"

namespace velmora::database::operations {

namespace {

Result<std::string> text_column(const Row& row) {
    return row.text(0);
}

} // namespace

Result<void> mark_index_pending(Connection& conn, std::string_view node_id) {
    TRY(conn.run("INSERT OR IGNORE INTO index_pending (node_id) VALUES (?1)", node_id));
    return {};
}

Result<void> clear_index_pending(Connection& conn, std::string_view node_id) {
    TRY(conn.run("DELETE FROM index_pending WHERE node_id = ?1", node_id));
    return {};
}

Result<std::vector<PendingNode>> get_index_pending(Connection& conn) {
    return conn.query<PendingNode>(
        "SELECT p.node_id, n.book_id FROM index_pending p JOIN nodes n ON n.id = p.node_id ORDER BY p.rowid",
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
    auto found = TRY(conn.query_one<std::int64_t>(
        "SELECT EXISTS (SELECT 1 FROM books WHERE id = ?1)", [](const Row& row) { return row.i64(0); }, book_id));
    return found != 0;
}

} // namespace velmora::database::operations
