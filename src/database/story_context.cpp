/*
 * Gathers what a book knows about its characters, settings and timeline into one record, and
 * writes that record as compact JSON. get_story_context fills the record by three separate reads
 * on the caller's connection, each filtered by the same book id. The timeline comes from
 * get_timeline_events and so keeps its story order.
 */
#include "database/story_context.hpp"

#include "database/record_rows.hpp"
#include "database/timeline.hpp"

namespace velmora::database {

// Appends to `out` without clearing it. The keys are fixed literals that need no escaping, so they
// are written with their punctuation.
void write_json(std::string& out, const StoryContext& context) {
    out += "{\"characters\":";
    write_json(out, context.characters);
    out += ",\"settings\":";
    write_json(out, context.settings);
    out += ",\"timeline\":";
    write_json(out, context.timeline);
    out.push_back('}');
}

} // namespace velmora::database

namespace velmora::database::operations {

// Both joins select by the node's book only: a profile row counts whatever its node's type.

Result<std::vector<CharacterProfile>> get_book_character_profiles(Connection& conn, std::string_view book_id) {
    // create_project_snapshot hands the same columns in the same order to the same
    // record_from_row, so change both queries together.
    return conn.query<CharacterProfile>(
        "SELECT cp.node_id, cp.goals, cp.personality, cp.appearance, cp.allies, cp.enemies, cp.image_data, "
        "cp.image_metadata\n"
        "        FROM character_profiles cp\n"
        "        JOIN nodes n ON cp.node_id = n.id\n"
        "        WHERE n.book_id = ?1",
        record_from_row<CharacterProfile>, book_id);
}

Result<std::vector<SettingProfile>> get_book_setting_profiles(Connection& conn, std::string_view book_id) {
    return conn.query<SettingProfile>("SELECT sp.node_id, sp.setting_type, sp.details\n"
                                      "        FROM setting_profiles sp\n"
                                      "        JOIN nodes n ON sp.node_id = n.id\n"
                                      "        WHERE n.book_id = ?1",
                                      record_from_row<SettingProfile>, book_id);
}

Result<StoryContext> get_story_context(Connection& conn, std::string_view book_id) {
    // The first read that fails ends the call, so a half-filled context is not returned.
    StoryContext context;
    context.characters = TRY(get_book_character_profiles(conn, book_id));
    context.settings = TRY(get_book_setting_profiles(conn, book_id));
    context.timeline = TRY(get_timeline_events(conn, book_id));
    return context;
}

} // namespace velmora::database::operations
