// A book's story bible in one record: every character profile, every setting profile and the timeline.
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::database {

struct StoryContext {
    std::vector<CharacterProfile> characters;
    std::vector<SettingProfile> settings;
    std::vector<TimelineEvent> timeline;

    bool operator==(const StoryContext&) const = default;
};

// {"characters":[...],"settings":[...],"timeline":[...]}, compact, keys in that order.
void write_json(std::string& out, const StoryContext& context);

} // namespace velmora::database

namespace velmora::database::operations {

// Profiles whose node belongs to the book, whatever the node's type; in no defined order.
Result<std::vector<CharacterProfile>> get_book_character_profiles(Connection& conn, std::string_view book_id);
Result<std::vector<SettingProfile>> get_book_setting_profiles(Connection& conn, std::string_view book_id);

// A book id that names no book gives three empty lists.
Result<StoryContext> get_story_context(Connection& conn, std::string_view book_id);

} // namespace velmora::database::operations
