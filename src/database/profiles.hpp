// Profiles of the story bible's character and setting nodes, one row per node keyed by the node id.
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace velmora::database::operations {

// None when the node has no profile row. The node's type is not looked at.
Result<std::optional<CharacterProfile>> get_character_profile(Connection& conn, std::string_view node_id);
// The same without the portrait's bytes (image_data stays absent): prompts carry the texts, and a book's
// portraits would cost megabytes on every request.
Result<std::optional<CharacterProfile>> get_character_profile_texts(Connection& conn, std::string_view node_id);
Result<std::optional<SettingProfile>> get_setting_profile(Connection& conn, std::string_view node_id);

// Creates the profile row of changes.node_id when missing, then writes updated_at and the fields that
// `changes` holds; an absent field keeps its stored value (so none can be set back to NULL here), a
// given empty text is stored as empty text. Fails with the foreign-key error when the id names no node.
Result<void> update_character_profile(Connection& conn, const CharacterProfile& changes);

// Refuses, with "Validation Error: the node is not a character", a node that exists and is not of
// type "character": only characters carry a character profile and a character note in the index.
// An id that names no node passes, and fails on the foreign key when written.
Result<void> check_character_node(Connection& conn, std::string_view node_id);

// The profile save of the story bible: check_character_node, then update_character_profile, and when a
// field of the character note is given (not only a portrait) the mark that the node's index rows are
// pending (index_marks.hpp), all in one transaction.
Result<void> save_character_profile(Connection& conn, const CharacterProfile& changes);

// A new story-bible entry: a "character" node without parent, placed after the book's other
// characters (one more than their highest order index, 0 for the first), and its empty profile, in
// one transaction so that no node is left without a profile. Answers the node's id.
Result<std::string> create_character_with_profile(Connection& conn, std::string_view book_id, std::string_view title);

// The same for a "setting" node, its profile holding the setting type.
Result<std::string> create_setting_with_profile(Connection& conn, std::string_view book_id, std::string_view title,
                                                const OptText& setting_type);

// Writes both fields as given (an absent one as NULL) and stamps the update time. Unlike a
// character's, a missing setting profile is not created: the edit then changes nothing.
Result<void> update_setting_profile(Connection& conn, std::string_view node_id, const OptText& setting_type,
                                    const OptText& details);

} // namespace velmora::database::operations
