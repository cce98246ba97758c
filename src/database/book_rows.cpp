/*
 * Reads and writes the rows attached to a book, one SQL statement per call on the caller's
 * connection. The reads reach a book through the nodes table, because the tables they list hold no
 * book id in these queries. No function here opens a transaction, so a caller that stores a whole
 * book must hold one itself if a failure is to leave nothing behind. The inserts drop the
 * changed-row count and report only success or the database's error.
 */
#include "database/book_rows.hpp"

#include "database/record_rows.hpp"

namespace velmora::database::operations {

// The join tests the book of the character only; the book of the event plays no part. The columns
// are selected in the order in which the record lists its fields, so a change to one should be
// matched in the other.
Result<std::vector<CharacterEventPerspective>> get_book_perspectives(Connection& conn, std::string_view book_id) {
    return conn.query<CharacterEventPerspective>(
        "SELECT cep.character_id, cep.event_id, cep.awareness_level, cep.perspective_notes, cep.learned_at_order "
        "FROM character_event_perspectives cep JOIN nodes n ON cep.character_id = n.id WHERE n.book_id = ?1 "
        "ORDER BY cep.rowid",
        record_from_row<CharacterEventPerspective>, book_id);
}

// A link is chosen by the book of its node, not of its tag.
Result<std::vector<NodeTag>> get_book_node_tags(Connection& conn, std::string_view book_id) {
    return conn.query<NodeTag>("SELECT nt.node_id, nt.tag_id FROM node_tags nt JOIN nodes n ON nt.node_id = n.id "
                               "WHERE n.book_id = ?1 ORDER BY nt.rowid",
                               record_from_row<NodeTag>, book_id);
}

// The values go through Connection::run, which binds with SQLite's own copy, so image_data is held
// twice while the insert runs.
Result<void> insert_character_profile(Connection& conn, const CharacterProfile& p) {
    TRY(conn.run("INSERT INTO character_profiles (node_id, goals, personality, appearance, allies, enemies, "
                 "image_data, image_metadata) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
                 p.node_id, p.goals, p.personality, p.appearance, p.allies, p.enemies, p.image_data, p.image_metadata));
    return {};
}

Result<void> insert_setting_profile(Connection& conn, const SettingProfile& p) {
    TRY(conn.run("INSERT INTO setting_profiles (node_id, setting_type, details) VALUES (?1, ?2, ?3)", p.node_id,
                 p.setting_type, p.details));
    return {};
}

Result<void> insert_timeline_event(Connection& conn, const TimelineEvent& e) {
    TRY(conn.run("INSERT INTO timeline_events (id, book_id, title, description, date, order_index) "
                 "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                 e.id, e.book_id, e.title, e.description, e.date, e.order_index));
    return {};
}

// The id is a separate argument because the record carries none; the caller has to supply one that
// is not yet in use.
Result<void> insert_perspective(Connection& conn, std::string_view id, const CharacterEventPerspective& p) {
    TRY(conn.run("INSERT INTO character_event_perspectives (id, character_id, event_id, awareness_level, "
                 "perspective_notes, learned_at_order) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                 id, p.character_id, p.event_id, p.awareness_level, p.perspective_notes, p.learned_at_order));
    return {};
}

Result<void> insert_tag(Connection& conn, const Tag& t) {
    TRY(conn.run("INSERT INTO tags (id, book_id, name, color) VALUES (?1, ?2, ?3, ?4)", t.id, t.book_id, t.name,
                 t.color));
    return {};
}

Result<void> insert_node_tag(Connection& conn, const NodeTag& link) {
    TRY(conn.run("INSERT INTO node_tags (node_id, tag_id) VALUES (?1, ?2)", link.node_id, link.tag_id));
    return {};
}

Result<void> insert_project_style(Connection& conn, const ProjectStyle& s) {
    // A column default applies only when the column is left out of the insert. This one is named,
    // so an absent time would be stored as NULL without COALESCE, which puts the current time in
    // its place.
    TRY(conn.run("INSERT INTO project_styles (id, book_id, name, prompt, created_at) "
                 "VALUES (?1, ?2, ?3, ?4, COALESCE(?5, CURRENT_TIMESTAMP))",
                 s.id, s.book_id, s.name, s.prompt, s.created_at));
    return {};
}

Result<void> insert_research_card(Connection& conn, const ResearchCard& c) {
    // project_id holds the id of the book: delete_book removes the cards by matching this column
    // against it.
    TRY(conn.run("INSERT INTO research_cards (id, project_id, title, query, content, source_urls, status, created_at, "
                 "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                 c.id, c.project_id, c.title, c.query, c.content, c.source_urls, c.status, c.created_at, c.updated_at));
    return {};
}

} // namespace velmora::database::operations
