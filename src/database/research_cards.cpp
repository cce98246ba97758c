#include "database/research_cards.hpp"

namespace velmora::database::operations {

Result<std::vector<CanonCard>> get_canon_research_cards(Connection& conn, std::string_view book_id) {
    return conn.query<CanonCard>(
        "SELECT id, content FROM research_cards WHERE project_id = ?1 AND status = 'canon' ORDER BY created_at, rowid",
        [](const Row& row) -> Result<CanonCard> {
            return CanonCard{TRY(row.text(0)), TRY(row.text(1))};
        },
        book_id);
}

} // namespace velmora::database::operations
