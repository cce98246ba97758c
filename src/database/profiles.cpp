/*
 * Reads and writes the profile rows that belong to character and setting nodes. Creating an entry
 * picks the next order index, inserts the node and then its profile row, all inside one savepoint,
 * so neither is kept without the other. Saving a character checks the node's type, merges the
 * given fields into the stored row and marks the node's index rows pending when a text was given.
 * Character updates leave absent fields alone, while setting updates overwrite both of theirs.
 */
#include "database/profiles.hpp"

#include "common/debug_quote.hpp"
#include "common/log.hpp"
#include "database/index_marks.hpp"
#include "database/nodes.hpp"
#include "database/record_rows.hpp"
#include "database/savepoint.hpp"

#include <cstdint>
#include <fmt/format.h>
#include <limits>
#include <utility>
#include <vector>

namespace velmora::database::operations {

namespace {

constexpr std::string_view k_log_target = log::target<"database::operations">;

// An optional text as the debug log shows it: None, or Some("...") with quotes, backslashes and
// control characters escaped so that one field cannot break or fake a log line.
std::string debug_text(const OptText& value) {
    // An absent value stays distinct from the word itself: a stored text None is logged as
    // Some("None").
    return value ? "Some(" + debug_quote(*value) + ")" : "None";
}

// One more than the highest order index among the book's nodes of that type, 0 when there is none.
Result<std::int32_t> next_order_index(Connection& conn, std::string_view book_id, std::string_view node_type) {
    // MAX over no rows still yields one row holding NULL, so query_one succeeds and the empty
    // optional means there are no such nodes. Nodes under every parent count, and gaps are not
    // refilled: indexes 0, 1 and 4 give 5.
    auto highest = TRY(conn.query_one<std::optional<std::int32_t>>(
        "SELECT MAX(order_index) FROM nodes WHERE book_id = ?1 AND type = ?2",
        [](const Row& row) { return row.optional_i32(0); }, book_id, node_type));
    if (!highest)
        return 0;
    // Adding one to 2147483647 would overflow a signed integer, which is undefined, so creation
    // fails here instead.
    if (*highest == std::numeric_limits<std::int32_t>::max())
        return fail(ErrorCode::Validation, "Order index out of range");
    return *highest + 1;
}

} // namespace

Result<std::optional<CharacterProfile>> get_character_profile(Connection& conn, std::string_view node_id) {
    return conn.query_optional<CharacterProfile>(
        "SELECT node_id, goals, personality, appearance, allies, enemies, image_data, image_metadata "
        "FROM character_profiles WHERE node_id = ?1",
        record_from_row<CharacterProfile>, node_id);
}

// Selects NULL in the image's place, so the columns keep the positions they have in
// get_character_profile and one row reader serves both. Passing the result to
// update_character_profile keeps the stored image, because an absent field is not written.
Result<std::optional<CharacterProfile>> get_character_profile_texts(Connection& conn, std::string_view node_id) {
    return conn.query_optional<CharacterProfile>(
        "SELECT node_id, goals, personality, appearance, allies, enemies, NULL, image_metadata "
        "FROM character_profiles WHERE node_id = ?1",
        record_from_row<CharacterProfile>, node_id);
}

Result<std::optional<SettingProfile>> get_setting_profile(Connection& conn, std::string_view node_id) {
    return conn.query_optional<SettingProfile>("SELECT node_id, setting_type, details FROM setting_profiles "
                                               "WHERE node_id = ?1",
                                               record_from_row<SettingProfile>, node_id);
}

// An empty string counts as given and replaces the stored text; only an absent field is kept, so
// no field can be set back to NULL here. The insert and the update are separate statements, so a
// caller that needs both or neither must hold a savepoint, as save_character_profile does.
Result<void> update_character_profile(Connection& conn, const CharacterProfile& update) {
    const std::string& node_id = update.node_id;
    // The image is only ever named, never dumped: it may be megabytes of bytes.
    const bool debug = log::enabled(k_log_target, log::Level::Debug);
    if (debug)
        log::debug(k_log_target,
                   "DB Update Character - ID: {}, Goals: {}, Pers: {}, App: {}, Allies: {}, Enemies: {}, Image: {}, "
                   "Metadata: {}",
                   node_id, debug_text(update.goals), debug_text(update.personality), debug_text(update.appearance),
                   debug_text(update.allies), debug_text(update.enemies), update.image_data ? "Some" : "None",
                   debug_text(update.image_metadata));

    // IGNORE covers only the key conflict: an id that names no node still fails on the foreign key.
    TRY(conn.run("INSERT OR IGNORE INTO character_profiles (node_id) VALUES (?1)", node_id));

    // Only the given fields are written; the others keep their stored values.
    std::string sql = "UPDATE character_profiles SET updated_at = CURRENT_TIMESTAMP";
    // This table drives both the SQL text and the binding, which keeps placeholders and values in
    // step. With only goals and allies given, the statement gets ", goals = ?, allies = ?", and
    // the values bind at 1 and 2 with the node id at 3.
    const std::pair<const char*, const OptText*> texts[] = {
        {", goals = ?", &update.goals},           {", personality = ?", &update.personality},
        {", appearance = ?", &update.appearance}, {", allies = ?", &update.allies},
        {", enemies = ?", &update.enemies},
    };
    // Each fragment can start with a comma because updated_at is already in the SET list, which
    // also keeps the statement valid when no field is given.
    for (const auto& [fragment, value] : texts)
        if (*value)
            sql += fragment;
    if (update.image_data)
        sql += ", image_data = ?";
    if (update.image_metadata)
        sql += ", image_metadata = ?";
    sql += " WHERE node_id = ?";
    if (debug)
        log::debug(k_log_target, "EXECUTING QUERY: {}", sql);

    auto stmt = TRY(conn.prepare(sql));
    // SQLite numbers parameters from 1, hence the increment before each bind.
    int index = 0;
    for (const auto& [fragment, value] : texts)
        if (*value)
            TRY(stmt.bind(++index, **value));
    if (update.image_data) // alive in the caller until the statement has run
        TRY(stmt.bind_borrowed(++index, *update.image_data));
    if (update.image_metadata)
        TRY(stmt.bind(++index, *update.image_metadata));
    TRY(stmt.bind(++index, node_id));
    TRY(stmt.run());
    return {};
}

Result<void> check_character_node(Connection& conn, std::string_view node_id) {
    auto type = TRY(conn.query_optional<std::string>(
        "SELECT type FROM nodes WHERE id = ?1", [](const Row& row) { return row.text(0); }, node_id));
    // An id that names no node passes this check; in save_character_profile the insert's foreign
    // key then rejects it.
    if (type && *type != node_type_text(NodeType::Character))
        return fail(ErrorCode::Validation, "Validation Error: the node is not a character");
    return {};
}

Result<void> save_character_profile(Connection& conn, const CharacterProfile& changes) {
    auto savepoint = TRY(Savepoint::begin(conn));
    TRY(check_character_node(conn, changes.node_id));
    TRY(update_character_profile(conn, changes));
    // A change of image or image metadata alone leaves the index rows as they are.
    if (changes.goals || changes.personality || changes.appearance || changes.allies || changes.enemies)
        TRY(mark_index_pending(conn, changes.node_id));
    TRY(savepoint.commit());
    return {};
}

Result<std::string> create_character_with_profile(Connection& conn, std::string_view book_id, std::string_view title) {
    auto savepoint = TRY(Savepoint::begin(conn));
    const auto type = node_type_text(NodeType::Character);
    auto order_index = TRY(next_order_index(conn, book_id, type));
    auto id = TRY(
        create_node(conn, book_id, std::nullopt, type, title, order_index, std::nullopt, std::nullopt, std::nullopt));
    // The node has to be inserted first, since the profile row's foreign key refers to it.
    TRY(conn.run("INSERT INTO character_profiles (node_id) VALUES (?1)", id));
    TRY(savepoint.commit());
    return id;
}

Result<std::string> create_setting_with_profile(Connection& conn, std::string_view book_id, std::string_view title,
                                                const OptText& setting_type) {
    auto savepoint = TRY(Savepoint::begin(conn));
    const auto type = node_type_text(NodeType::Setting);
    auto order_index = TRY(next_order_index(conn, book_id, type));
    auto id = TRY(
        create_node(conn, book_id, std::nullopt, type, title, order_index, std::nullopt, std::nullopt, std::nullopt));
    TRY(conn.run("INSERT INTO setting_profiles (node_id, setting_type) VALUES (?1, ?2)", id, setting_type));
    TRY(savepoint.commit());
    return id;
}

// Both columns are replaced, so an absent argument clears its column to NULL, and a caller
// changing one must pass the current value of the other. A node without a setting profile row
// changes nothing and still succeeds.
Result<void> update_setting_profile(Connection& conn, std::string_view node_id, const OptText& setting_type,
                                    const OptText& details) {
    TRY(conn.run("UPDATE setting_profiles SET setting_type = ?1, details = ?2, updated_at = CURRENT_TIMESTAMP "
                 "WHERE node_id = ?3",
                 setting_type, details, node_id));
    return {};
}

} // namespace velmora::database::operations
