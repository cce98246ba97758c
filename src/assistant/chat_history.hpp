// The texts a chat turn builds from stored records: the recent conversation, and the events a
// character knows of.
#pragma once

#include "database/records.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace velmora::assistant {

// How many stored messages, the current one included, a chat prompt carries.
inline constexpr std::size_t history_messages = 10;

// The last ten messages of a list that is oldest first, each as "role: content\n", oldest first.
std::string chat_history(const std::vector<database::ChatMessage>& messages);

// One line per event, in the given order: "- title", then " (date)" when the event has a date (also an
// empty one), then a line feed. No events give the empty text.
std::string character_events(const std::vector<database::TimelineEvent>& events);

} // namespace velmora::assistant
