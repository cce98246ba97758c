// Snapshots of a whole book: its metadata, node tree, profiles, timeline, tags and tag links, stored as
// one compact JSON document (ProjectState) in project_snapshots, listed, and restored over the book.
#pragma once

#include "common/json.hpp"
#include "database/connection.hpp"
#include "database/records.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace velmora::database {

// The snapshot document. Its members are written in this order; a reader accepts them in any order.
struct ProjectState {
    Book book;
    std::vector<Node> nodes;
    std::vector<CharacterProfile> character_profiles;
    std::vector<SettingProfile> setting_profiles;
    std::vector<TimelineEvent> timeline_events;
    std::vector<Tag> tags;
    std::vector<NodeTag> node_tags;

    bool operator==(const ProjectState&) const = default;
};

void write_json(std::string& out, const ProjectState& state);

// Reads a ProjectState at the reader's position: an object with all seven members (unknown keys are
// skipped, a repeated key fails), or an array of the seven values in member order.
Result<ProjectState> read_project_state(json::Reader& r);
// Reads a whole text that holds exactly one ProjectState.
Result<ProjectState> parse_project_state(std::string_view text);

} // namespace velmora::database

namespace velmora::database::operations {

// Saves the book's current state and answers the snapshot's id. A book id that names no book fails with
// "Query returned no rows"; on any failure nothing is written.
Result<std::string> create_project_snapshot(Connection& conn, std::string_view book_id, const OptText& description);

// The book's snapshots without their documents, newest first (same second: newest insert first).
Result<std::vector<ProjectSnapshotHeader>> get_project_snapshots(Connection& conn, std::string_view book_id);

// Sets the snapshot's book back to the saved state, all or nothing. The book's character conversations
// and character-event perspectives are kept for every character (and event) that exists again afterwards.
// The book's editor chats, research cards, styles, cover and snapshots are not touched. Every restored
// node is marked for its index rows to be rebuilt (index_marks.hpp).
Result<void> restore_project_snapshot(Connection& conn, std::string_view snapshot_id);

// The book a snapshot belongs to and the moment it was taken, as stored ("YYYY-MM-DD HH:MM:SS", UTC).
// Fails with "Query returned no rows" when no snapshot has that id.
struct SnapshotOrigin {
    std::string book_id;
    std::string created_at;
};
Result<SnapshotOrigin> get_project_snapshot_origin(Connection& conn, std::string_view snapshot_id);

// An id that names no snapshot is not a failure.
Result<void> delete_project_snapshot(Connection& conn, std::string_view snapshot_id);

} // namespace velmora::database::operations
