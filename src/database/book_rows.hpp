// The rows of a book beyond its tree, as the JSON book document carries them: character and setting
// profiles (portraits included), timeline events, what each character knows of each event, tags and
// the tags on nodes, writing styles and research cards. Read per book; inserted as given, ids included,
// so an import can store them under the new ids it made.
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"
#include "database/research_cards.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace velmora::database {

// A row of character_event_perspectives without its own id and times.
struct CharacterEventPerspective {
    std::string character_id;
    std::string event_id;
    std::string awareness_level;
    OptText perspective_notes;
    std::optional<std::int32_t> learned_at_order;

    static constexpr const char* record_name = "struct CharacterEventPerspective";
    static constexpr auto fields = std::tuple{
        Field{"character_id", &CharacterEventPerspective::character_id},
        Field{"event_id", &CharacterEventPerspective::event_id},
        Field{"awareness_level", &CharacterEventPerspective::awareness_level},
        Field{"perspective_notes", &CharacterEventPerspective::perspective_notes},
        Field{"learned_at_order", &CharacterEventPerspective::learned_at_order},
    };
    bool operator==(const CharacterEventPerspective&) const = default;
};

} // namespace velmora::database

namespace velmora::database::operations {

// The book's profiles are read by get_book_character_profiles and get_book_setting_profiles
// (story_context.hpp).
// The perspectives whose character is a node of the book, in order of insertion.
Result<std::vector<CharacterEventPerspective>> get_book_perspectives(Connection& conn, std::string_view book_id);
// The tag links of the book's nodes, in order of insertion.
Result<std::vector<NodeTag>> get_book_node_tags(Connection& conn, std::string_view book_id);

// Each inserts one row as given; the times not given take their column defaults. The foreign keys
// refuse a row whose node, event, tag or book is not stored.
Result<void> insert_character_profile(Connection& conn, const CharacterProfile& profile);
Result<void> insert_setting_profile(Connection& conn, const SettingProfile& profile);
Result<void> insert_timeline_event(Connection& conn, const TimelineEvent& event);
Result<void> insert_perspective(Connection& conn, std::string_view id, const CharacterEventPerspective& perspective);
Result<void> insert_tag(Connection& conn, const Tag& tag);
Result<void> insert_node_tag(Connection& conn, const NodeTag& link);
// The style's creation time is kept when it has one.
Result<void> insert_project_style(Connection& conn, const ProjectStyle& style);
// The card's creation and change times are kept as given.
Result<void> insert_research_card(Connection& conn, const ResearchCard& card);

} // namespace velmora::database::operations
