/*
 * Keeps a book's tags and the node_tags rows that link them to nodes. set_node_tags replaces a
 * node's links as a unit inside a savepoint, while migrate_setting_types_to_tags only adds tags
 * and links derived from setting profiles, using create_tag for names the book lacks. Links join a
 * node and a tag by id alone, so the rule that both belong to one book is enforced in
 * set_node_tags.
 */
#include "database/tags.hpp"

#include "common/uuid.hpp"
#include "database/record_rows.hpp"
#include "database/savepoint.hpp"

namespace velmora::database::operations {

namespace {

// Row reader shared by the one-column queries below; the wanted value must be the first column
// selected.
Result<std::string> text_column(const Row& row) {
    return row.text(0);
}

} // namespace

Result<std::string> create_tag(Connection& conn, std::string_view book_id, std::string_view name,
                               const OptText& color) {
    std::string id = new_uuid_v4();
    TRY(conn.run("INSERT INTO tags (id, book_id, name, color) VALUES (?1, ?2, ?3, ?4)", id, book_id, name, color));
    return id;
}

Result<std::vector<Tag>> get_tags(Connection& conn, std::string_view book_id) {
    return conn.query<Tag>("SELECT id, book_id, name, color FROM tags WHERE book_id = ?1 ORDER BY name ASC",
                           record_from_row<Tag>, book_id);
}

Result<std::vector<Tag>> get_tags_for_node(Connection& conn, std::string_view node_id) {
    return conn.query<Tag>("SELECT t.id, t.book_id, t.name, t.color\n"
                           "        FROM tags t\n"
                           "        JOIN node_tags nt ON t.id = nt.tag_id\n"
                           "        WHERE nt.node_id = ?1\n"
                           "        ORDER BY t.name ASC",
                           record_from_row<Tag>, node_id);
}

Result<void> set_node_tags(Connection& conn, std::string_view node_id, const std::vector<std::string>& tag_ids) {
    // Tags belong to one book; a link to another book's tag would show up in a book that does not
    // own it and vanish with the other book. Ids that name no node or tag are left to the foreign keys.
    auto node_book =
        TRY(conn.query_optional<std::string>("SELECT book_id FROM nodes WHERE id = ?1", text_column, node_id));
    // Opened before the delete so that an early return undoes it. With tags A and B set, a call
    // with C, C deletes both links, inserts C, fails on the second C and leaves A and B in place.
    auto savepoint = TRY(Savepoint::begin(conn));
    TRY(conn.run("DELETE FROM node_tags WHERE node_id = ?1", node_id));
    for (const auto& tag_id : tag_ids) {
        // For an unknown node there is no book to compare with, so the insert below runs and fails
        // on its foreign key. With an empty tag list nothing is inserted, and the call succeeds.
        if (node_book) {
            auto tag_book =
                TRY(conn.query_optional<std::string>("SELECT book_id FROM tags WHERE id = ?1", text_column, tag_id));
            if (tag_book && *tag_book != *node_book)
                return fail(ErrorCode::Validation, "Validation Error: the tag belongs to another book");
        }
        TRY(conn.run("INSERT INTO node_tags (node_id, tag_id) VALUES (?1, ?2)", node_id, tag_id));
    }
    TRY(savepoint.commit());
    return {};
}

// Opens no savepoint of its own: outside a caller's transaction, a failure part way keeps the tags
// and links already written, and a second run adds the rest.
Result<void> migrate_setting_types_to_tags(Connection& conn, std::string_view book_id) {
    // The types are read into a vector before the loop starts, so the writes below do not run
    // against an open read.
    auto types = TRY(conn.query<std::string>("SELECT DISTINCT sp.setting_type\n"
                                             "        FROM setting_profiles sp\n"
                                             "        JOIN nodes n ON sp.node_id = n.id\n"
                                             "        WHERE n.book_id = ?1 AND sp.setting_type IS NOT NULL",
                                             text_column, book_id));
    for (const auto& type : types) {
        auto tag_id = TRY(conn.query_optional<std::string>("SELECT id FROM tags WHERE book_id = ?1 AND name = ?2",
                                                           text_column, book_id, type));
        if (!tag_id)
            tag_id = TRY(create_tag(conn, book_id, type, std::nullopt));
        auto node_ids = TRY(conn.query<std::string>("SELECT sp.node_id\n"
                                                    "        FROM setting_profiles sp\n"
                                                    "        JOIN nodes n ON sp.node_id = n.id\n"
                                                    "        WHERE n.book_id = ?1 AND sp.setting_type = ?2",
                                                    text_column, book_id, type));
        // OR IGNORE skips a link that already exists, which makes a repeated run possible. The
        // plain INSERT in set_node_tags fails on a duplicate instead.
        for (const auto& node_id : node_ids)
            TRY(conn.run("INSERT OR IGNORE INTO node_tags (node_id, tag_id) VALUES (?1, ?2)", node_id, *tag_id));
    }
    return {};
}

// Name and color are both overwritten, so a caller changing one must pass the current value of the
// other. After a rename, migrate_setting_types_to_tags no longer finds the tag under its old name
// and creates a new one if a setting still has that type.
Result<void> update_tag(Connection& conn, std::string_view tag_id, std::string_view name, const OptText& color) {
    TRY(conn.run("UPDATE tags SET name = ?1, color = ?2, updated_at = CURRENT_TIMESTAMP WHERE id = ?3", name, color,
                 tag_id));
    return {};
}

Result<void> delete_tag(Connection& conn, std::string_view tag_id) {
    TRY(conn.run("DELETE FROM tags WHERE id = ?1", tag_id));
    return {};
}

} // namespace velmora::database::operations
