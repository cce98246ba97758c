// The manuscript text that the timeline, consistency and suggestion commands send to the model: the
// book's chapters and scenes in reading order, each under its title, capped at a fixed size.
#pragma once

#include "common/result.hpp"
#include "database/records.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {
class SharedDb;
}

namespace velmora::assistant {

inline constexpr std::size_t story_text_limit = 50000;
inline constexpr std::string_view story_text_marker = "\n\n[Content truncated...]";

// Chapters and scenes sorted stably by order index (chapters first among equals, each kind in the order
// given); every node with non-blank content as "\n\n--- {title} ---\n\n{content as stored}". Text past
// `story_text_limit` bytes is cut at the last character boundary at or before it and the marker
// appended; gathering stops there, so at most one node's content beyond the limit is ever held.
std::string build_story_text(const std::vector<database::Node>& chapters, const std::vector<database::Node>& scenes);

// Reads the book's chapters and scenes under the database lock, builds the text and releases the lock.
// Fails with the lock's or the database's text, or "No content found in the story to analyze." when the
// text is blank (an unknown book has no nodes, so it fails the same way).
Result<std::string> story_text(app::SharedDb& db, std::string_view book_id);

} // namespace velmora::assistant
