/*
 * Stores, lists and deletes a book's named style prompts in project_styles, one SQL statement per
 * call. Creation returns the id that deletion later takes. There is no update here, so changing a
 * preset means deleting it and creating another.
 */
#include "database/styles.hpp"

#include "common/uuid.hpp"
#include "database/record_rows.hpp"

namespace velmora::database::operations {

Result<std::string> create_project_style(Connection& conn, std::string_view book_id, std::string_view name,
                                         std::string_view prompt) {
    // Made before the insert, so the id can be returned without reading the row back; created_at
    // is left to the table.
    std::string id = new_uuid_v4();
    TRY(conn.run("INSERT INTO project_styles (id, book_id, name, prompt) VALUES (?1, ?2, ?3, ?4)", id, book_id, name,
                 prompt));
    return id;
}

Result<std::vector<ProjectStyle>> get_project_styles(Connection& conn, std::string_view book_id) {
    // created_at has whole seconds; rowid orders presets made within one second, newest first too.
    return conn.query<ProjectStyle>("SELECT id, book_id, name, prompt, created_at FROM project_styles "
                                    "WHERE book_id = ?1 ORDER BY datetime(created_at) DESC, rowid DESC",
                                    record_from_row<ProjectStyle>, book_id);
}

Result<void> delete_project_style(Connection& conn, std::string_view style_id) {
    TRY(conn.run("DELETE FROM project_styles WHERE id = ?1", style_id));
    return {};
}

} // namespace velmora::database::operations
