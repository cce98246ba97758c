/*
 * Reads and writes the research_cards table over a connection the caller supplies, with one SQL
 * statement per operation. Rows are read by column position, so a SELECT list and the code that
 * reads it must change together. The two canon reads hand errors on unchanged; the other
 * operations pass theirs through one helper that puts fixed words before the message. No operation
 * opens a transaction, so a caller that needs several to succeed or fail together must open one.
 */
#include "database/research_cards.hpp"

#include "common/uuid.hpp"

#include <fmt/format.h>

namespace velmora::database::operations {

namespace {

// Only the message survives: the new error has the code Database whatever code the old one had.
Error worded(std::string_view prefix, const Error& error) {
    return Error(ErrorCode::Database, fmt::format("{}{}", prefix, error.message));
}

template<class T>
Result<T> prefixed(std::string_view prefix, Result<T> result) {
    if (!result)
        return std::unexpected(worded(prefix, result.error()));
    return result;
}

// Positions 0 to 8 follow the SELECT list of get_research_cards. The fields are all strings, so a
// swapped pair would compile and fill the wrong members.
Result<ResearchCard> read_card(const Row& row) {
    ResearchCard card;
    card.id = TRY(row.text(0));
    card.project_id = TRY(row.text(1));
    card.title = TRY(row.text(2));
    card.query = TRY(row.text(3));
    card.content = TRY(row.text(4));
    // The column may be NULL, and callers still get JSON text for an empty list.
    card.source_urls = TRY(row.optional_text(5)).value_or("[]");
    card.status = TRY(row.text(6));
    card.created_at = TRY(row.text(7));
    card.updated_at = TRY(row.text(8));
    return card;
}

} // namespace

Result<std::vector<ResearchCard>> get_research_cards(Connection& conn, std::string_view book_id) {
    // Cards made here carry SQLite's "YYYY-MM-DD HH:MM:SS", the sample book's card an RFC 3339 text with
    // a "T": compared as text, the sample would sort ahead of every card of its day, so the times are
    // compared as times. They have whole seconds; rowid orders the cards of one second, the later-made
    // first as well.
    auto stmt = TRY(prefixed("Failed to prepare statement: ",
                             conn.prepare("SELECT id, project_id, title, query, content, source_urls, status, "
                                          "created_at, updated_at FROM research_cards WHERE project_id = ?1 "
                                          "ORDER BY datetime(created_at) DESC, rowid DESC")));
    TRY(prefixed("Failed to query research cards: ", stmt.bind_all(book_id)));
    std::vector<ResearchCard> cards;
    // One row that fails to read ends the whole call with its error; the cards gathered so far are
    // dropped.
    while (TRY(prefixed("Failed to query research cards: ", stmt.step())))
        cards.push_back(TRY(prefixed("Failed to parse card: ", read_card(stmt.row()))));
    return cards;
}

Result<std::string> create_research_card(Connection& conn, std::string_view book_id, std::string_view title,
                                         std::string_view query, std::string_view content,
                                         std::string_view source_urls) {
    // The id is made before the insert so that it can be returned without reading the row back.
    // Both times are left out and come from the column defaults.
    std::string id = new_uuid_v4();
    TRY(prefixed("Failed to create research card: ",
                 conn.run("INSERT INTO research_cards (id, project_id, title, query, content, source_urls, status) "
                          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'draft')",
                          id, book_id, title, query, content, source_urls)));
    return id;
}

Result<void> update_research_card(Connection& conn, std::string_view card_id, std::string_view title,
                                  std::string_view content) {
    // Status, query and sources keep their values. The count of changed rows is dropped here,
    // while update_research_card_status uses it.
    TRY(prefixed("Failed to update research card: ",
                 conn.run("UPDATE research_cards SET title = ?1, content = ?2, updated_at = CURRENT_TIMESTAMP "
                          "WHERE id = ?3",
                          title, content, card_id)));
    return {};
}

// A NULL status is replaced by a text, so an empty optional still means that no row was deleted.
Result<std::optional<std::string>> delete_research_card(Connection& conn, std::string_view card_id) {
    // The status comes back with the deletion, so whether the card was indexed is read in the same step.
    return prefixed("Failed to delete research card: ",
                    conn.query_optional<std::string>(
                        "DELETE FROM research_cards WHERE id = ?1 RETURNING status",
                        [](const Row& row) -> Result<std::string> { return TRY(row.optional_text(0)).value_or(""); },
                        card_id));
}

Result<CardState> get_research_card_state(Connection& conn, std::string_view card_id) {
    auto stmt = TRY(prefixed("Failed to query card: ",
                             conn.prepare("SELECT status, content, project_id FROM research_cards WHERE id = ?1")));
    // Inside the lambda TRY returns from the lambda, not from the function, so bind, step and
    // column errors all reach the one prefix below. A missing card therefore arrives as "Card not
    // found: Query returned no rows" with the code Database, not NotFound.
    auto read = [&]() -> Result<CardState> {
        TRY(stmt.bind_all(card_id));
        if (!TRY(stmt.step()))
            return fail(ErrorCode::NotFound, "Query returned no rows");
        auto row = stmt.row();
        return CardState{TRY(row.text(0)), TRY(row.text(1)), TRY(row.text(2))};
    };
    return prefixed("Card not found: ", read());
}

Result<bool> update_research_card_status(Connection& conn, std::string_view card_id, std::string_view status) {
    auto changed =
        TRY(prefixed("Failed to update status: ",
                     conn.run("UPDATE research_cards SET status = ?1, updated_at = CURRENT_TIMESTAMP WHERE id = ?2",
                              status, card_id)));
    // SQLite counts rows matched by the WHERE, even when the new value equals the old one, so
    // storing the same status again still answers true.
    return changed > 0;
}

// The comparison happens in SQL and is case-sensitive; a NULL status does not match. A missing
// card and a card of another status both give false.
Result<bool> is_canon_research_card(Connection& conn, std::string_view card_id) {
    auto found = TRY(conn.query_optional<bool>(
        "SELECT 1 FROM research_cards WHERE id = ?1 AND status = ?2", [](const Row&) -> Result<bool> { return true; },
        card_id, canon_status));
    return found.has_value();
}

Result<std::vector<CanonCard>> get_canon_research_cards(Connection& conn, std::string_view book_id) {
    // datetime() brings both stored time forms to one, as in get_research_cards, but here the
    // order ascends.
    return conn.query<CanonCard>(
        "SELECT id, content FROM research_cards WHERE project_id = ?1 AND status = ?2 ORDER BY datetime(created_at), "
        "rowid",
        [](const Row& row) -> Result<CanonCard> {
            return CanonCard{TRY(row.text(0)), TRY(row.text(1))};
        },
        book_id, canon_status);
}

} // namespace velmora::database::operations
