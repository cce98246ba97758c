// A book's timeline events and the characters' perspectives on them (awareness, notes, and the point
// at which a character learned of an event).
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::database::operations {

// The book's events by ascending order index; equal indexes in order of insertion.
Result<std::vector<TimelineEvent>> get_timeline_events(Connection& conn, std::string_view book_id);

// A new event without description. Fails with the foreign-key error for an id that names no book.
Result<std::string> create_timeline_event(Connection& conn, std::string_view book_id, std::string_view title,
                                          const OptText& date, std::int32_t order_index);

// Sets only the description of an event; an id that names no event changes nothing.
Result<void> set_timeline_event_description(Connection& conn, std::string_view event_id, const OptText& description);

// Links a character to an event. A character and an event of different books fail with
// "Validation Error: the character and the event belong to different books". A second perspective of the same character
// on the same event fails with the unique-constraint error and leaves the first unchanged.
Result<std::string> create_character_event_perspective(Connection& conn, std::string_view character_id,
                                                       std::string_view event_id, std::string_view awareness_level,
                                                       const OptText& perspective_notes,
                                                       const std::optional<std::int32_t>& learned_at_order);

// The characters of an event, by node title in byte order.
Result<std::vector<EventCharacter>> get_event_characters(Connection& conn, std::string_view event_id);

// The events a character knows of (any awareness but "unaware"), across books, in the order the
// character learned of them: the learned-at order where set, else the event's own order index.
Result<std::vector<TimelineEvent>> get_character_timeline(Connection& conn, std::string_view character_id);

// Rewrites the event's title, description and date and stamps the update time. An id that names no
// event, or a character without a perspective on the event, changes nothing and is not a failure.
Result<void> update_timeline_event(Connection& conn, std::string_view event_id, std::string_view title,
                                   const OptText& description, const OptText& date);
// Deleting an event takes the perspectives on it.
Result<void> delete_timeline_event(Connection& conn, std::string_view event_id);
Result<void> update_character_event_perspective(Connection& conn, std::string_view character_id,
                                                std::string_view event_id, std::string_view awareness_level,
                                                const OptText& perspective_notes,
                                                const std::optional<std::int32_t>& learned_at_order);
Result<void> delete_character_event_perspective(Connection& conn, std::string_view character_id,
                                                std::string_view event_id);

} // namespace velmora::database::operations
