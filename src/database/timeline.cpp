/*
 * Stores a book's timeline events and, in character_event_perspectives, what each linked character
 * knows of an event. An event's order_index gives its place in the book's timeline, and a
 * perspective's learned_at_order can give it another place in one character's timeline.
 * Perspectives are created only after a check that character and event share a book, and are then
 * updated or deleted by that pair of ids.
 */
#include "database/timeline.hpp"

#include "common/uuid.hpp"
#include "database/record_rows.hpp"

namespace velmora::database::operations {

// Events of equal position come in order of insertion (rowid), so lists are stable from call to call.

Result<std::vector<TimelineEvent>> get_timeline_events(Connection& conn, std::string_view book_id) {
    // Snapshots save the events in this order and a restore inserts them in it, so events of equal
    // order_index keep their sequence under new rowids.
    return conn.query<TimelineEvent>("SELECT id, book_id, title, description, date, order_index FROM timeline_events "
                                     "WHERE book_id = ?1 ORDER BY order_index ASC, rowid ASC",
                                     record_from_row<TimelineEvent>, book_id);
}

// Takes no description; set_timeline_event_description or update_timeline_event adds one later.
// Nothing else here changes order_index, and equal values are accepted.
Result<std::string> create_timeline_event(Connection& conn, std::string_view book_id, std::string_view title,
                                          const OptText& date, std::int32_t order_index) {
    std::string id = new_uuid_v4();
    TRY(conn.run("INSERT INTO timeline_events (id, book_id, title, date, order_index) VALUES (?1, ?2, ?3, ?4, ?5)", id,
                 book_id, title, date, order_index));
    return id;
}

// Leaves title and date alone, whereas update_timeline_event overwrites all three fields.
Result<void> set_timeline_event_description(Connection& conn, std::string_view event_id, const OptText& description) {
    TRY(conn.run("UPDATE timeline_events SET description = ?1 WHERE id = ?2", description, event_id));
    return {};
}

// The EXISTS query gives 1 only when both rows are found and their books differ. A character of
// book A with an event of book B gives 1 and is refused; an unknown event yields no pair, gives 0
// and goes on to the insert.
Result<std::string> create_character_event_perspective(Connection& conn, std::string_view character_id,
                                                       std::string_view event_id, std::string_view awareness_level,
                                                       const OptText& perspective_notes,
                                                       const std::optional<std::int32_t>& learned_at_order) {
    // Ids that name no node or no event are left to the foreign keys; two of different books are refused.
    auto books_differ = TRY(conn.query_one<std::int64_t>(
        "SELECT EXISTS (SELECT 1 FROM nodes n, timeline_events te WHERE n.id = ?1 AND te.id = ?2 "
        "AND n.book_id != te.book_id)",
        [](const Row& row) { return row.i64(0); }, character_id, event_id));
    // The two list queries below join by id without looking at the book, so a mixed pair would
    // show one book's character or event in the other.
    if (books_differ)
        return fail(ErrorCode::Validation, "Validation Error: the character and the event belong to different books");
    std::string id = new_uuid_v4();
    TRY(conn.run("INSERT INTO character_event_perspectives (id, character_id, event_id, awareness_level, "
                 "perspective_notes, learned_at_order)\n"
                 "             VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                 id, character_id, event_id, awareness_level, perspective_notes, learned_at_order));
    return id;
}

// The name shown is the title of the character's node. Characters marked 'unaware' are listed here
// too, unlike in get_character_timeline.
Result<std::vector<EventCharacter>> get_event_characters(Connection& conn, std::string_view event_id) {
    return conn.query<EventCharacter>("SELECT cep.character_id, n.title, cep.awareness_level, cep.perspective_notes\n"
                                      "        FROM character_event_perspectives cep\n"
                                      "        JOIN nodes n ON cep.character_id = n.id\n"
                                      "        WHERE cep.event_id = ?1\n"
                                      "        ORDER BY n.title ASC",
                                      record_from_row<EventCharacter>, event_id);
}

// Sorts by when the character learns of an event, falling back to the event's own place. With
// events at 1, 2 and 3, and the first learned at 5, the result is 2, 3, 1. The records still carry
// the event's own order_index, so sorting them again by it would lose this order.
Result<std::vector<TimelineEvent>> get_character_timeline(Connection& conn, std::string_view character_id) {
    return conn.query<TimelineEvent>("SELECT te.id, te.book_id, te.title, te.description, te.date, te.order_index\n"
                                     "        FROM timeline_events te\n"
                                     "        JOIN character_event_perspectives cep ON te.id = cep.event_id\n"
                                     "        WHERE cep.character_id = ?1 AND cep.awareness_level != 'unaware'\n"
                                     "        ORDER BY COALESCE(cep.learned_at_order, te.order_index) ASC, "
                                     "te.rowid ASC",
                                     record_from_row<TimelineEvent>, character_id);
}

Result<void> update_timeline_event(Connection& conn, std::string_view event_id, std::string_view title,
                                   const OptText& description, const OptText& date) {
    // The date is stored as text and plays no part in sorting: a new date does not move the event.
    TRY(conn.run("UPDATE timeline_events SET title = ?1, description = ?2, date = ?3, "
                 "updated_at = CURRENT_TIMESTAMP WHERE id = ?4",
                 title, description, date, event_id));
    return {};
}

// The event's perspectives go with it by cascade. Other events are not renumbered, since only the
// relative order of order_index counts.
Result<void> delete_timeline_event(Connection& conn, std::string_view event_id) {
    TRY(conn.run("DELETE FROM timeline_events WHERE id = ?1", event_id));
    return {};
}

Result<void> update_character_event_perspective(Connection& conn, std::string_view character_id,
                                                std::string_view event_id, std::string_view awareness_level,
                                                const OptText& perspective_notes,
                                                const std::optional<std::int32_t>& learned_at_order) {
    // Overwrites all three values, so the caller passes unchanged ones again. An empty
    // learned_at_order puts the event back at its own place in the character's timeline. A pair
    // without a row changes nothing, and no row is created.
    TRY(conn.run("UPDATE character_event_perspectives SET awareness_level = ?1, perspective_notes = ?2, "
                 "learned_at_order = ?3, updated_at = CURRENT_TIMESTAMP "
                 "WHERE character_id = ?4 AND event_id = ?5",
                 awareness_level, perspective_notes, learned_at_order, character_id, event_id));
    return {};
}

// Drops the notes with the link and removes the character from get_event_characters; setting the
// level to 'unaware' hides the event from the character's timeline but keeps both.
Result<void> delete_character_event_perspective(Connection& conn, std::string_view character_id,
                                                std::string_view event_id) {
    TRY(conn.run("DELETE FROM character_event_perspectives WHERE character_id = ?1 AND event_id = ?2", character_id,
                 event_id));
    return {};
}

} // namespace velmora::database::operations
