#include "database/snapshots.hpp"

#include "common/mapped_text.hpp"
#include "common/uuid.hpp"
#include "database/book_rows.hpp"
#include "database/books.hpp"
#include "database/index_marks.hpp"
#include "database/nodes.hpp"
#include "database/record_rows.hpp"
#include "database/savepoint.hpp"
#include "database/tags.hpp"
#include "database/timeline.hpp"

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <utility>

namespace velmora::database {

namespace {

// The document's members in their written order; the array form of the document follows it too.
constexpr std::array<std::string_view, 7> state_keys = {
    "book", "nodes", "character_profiles", "setting_profiles", "timeline_events", "tags", "node_tags",
};

// Opens the member `index` of a document being written: "{" before the first, "," before the others.
void append_key(std::string& out, std::size_t index) {
    out.push_back(index == 0 ? '{' : ',');
    json::write_string(out, state_keys[index]);
    out.push_back(':');
}

Result<void> read_member(json::Reader& r, ProjectState& state, std::size_t index) {
    switch (index) {
    case 0:
        state.book = TRY(read_record<Book>(r));
        break;
    case 1:
        state.nodes = TRY(read_record_list<Node>(r));
        break;
    case 2:
        state.character_profiles = TRY(read_record_list<CharacterProfile>(r));
        break;
    case 3:
        state.setting_profiles = TRY(read_record_list<SettingProfile>(r));
        break;
    case 4:
        state.timeline_events = TRY(read_record_list<TimelineEvent>(r));
        break;
    case 5:
        state.tags = TRY(read_record_list<Tag>(r));
        break;
    default:
        state.node_tags = TRY(read_record_list<NodeTag>(r));
        break;
    }
    return {};
}

Result<ProjectState> read_project_state_array(json::Reader& r) {
    ProjectState state;
    TRY(r.begin_array("struct ProjectState"));
    for (std::size_t index = 0; index < state_keys.size(); ++index) {
        if (!TRY(r.has_next_element()))
            return std::unexpected(
                r.error_here(fmt::format("invalid length {}, expected struct ProjectState with 7 elements", index)));
        TRY(read_member(r, state, index));
    }
    if (TRY(r.has_next_element()))
        return std::unexpected(r.error_here("trailing element, expected struct ProjectState with 7 elements"));
    return state;
}

} // namespace

void write_json(std::string& out, const ProjectState& state) {
    append_key(out, 0);
    write_json(out, state.book);
    append_key(out, 1);
    write_json(out, state.nodes);
    append_key(out, 2);
    write_json(out, state.character_profiles);
    append_key(out, 3);
    write_json(out, state.setting_profiles);
    append_key(out, 4);
    write_json(out, state.timeline_events);
    append_key(out, 5);
    write_json(out, state.tags);
    append_key(out, 6);
    write_json(out, state.node_tags);
    out.push_back('}');
}

Result<ProjectState> read_project_state(json::Reader& r) {
    if (r.peek() == '[')
        return read_project_state_array(r);
    ProjectState state;
    TRY(read_members(r, "struct ProjectState", state_keys,
                     [&](std::size_t index) { return read_member(r, state, index); }));
    return state;
}

Result<ProjectState> parse_project_state(std::string_view text) {
    json::Reader r(text);
    auto state = TRY(read_project_state(r));
    TRY(r.finish());
    return state;
}

} // namespace velmora::database

namespace velmora::database::operations {

namespace {

// The snapshot document being written: each record is written into `piece` and moved into the document
// at once, so the document grows without being copied and a book's portraits are never held twice over.
struct DocumentWriter {
    MappedText document;
    std::string piece;

    void flush() {
        document.append(piece);
        piece.clear();
    }
    void key(std::size_t index) {
        append_key(piece, index);
        flush();
    }
    template<class R>
    void list(const std::vector<R>& records) {
        write_json(piece, records);
        flush();
    }
    // The rows of a query as a JSON array, read one at a time.
    template<class R>
    Result<void> rows(Connection& conn, std::string_view sql, std::string_view book_id) {
        auto stmt = TRY(conn.prepare(sql));
        TRY(stmt.bind_all(book_id));
        piece.push_back('[');
        bool first = true;
        while (TRY(stmt.step())) {
            if (!first)
                piece.push_back(',');
            first = false;
            write_json(piece, TRY(record_from_row<R>(stmt.row())));
            flush();
        }
        piece.push_back(']');
        flush();
        return {};
    }
};

// A restore deletes the book's nodes and events, and the cascades take the character conversations
// (with their messages) and the character-event perspectives with them. The document holds none of
// these, so they are copied aside first and put back for every character and event that exists again.
// The temporary tables live only inside the restore's transaction; insertion order is kept so messages
// of the same second still list in the order they were written.
constexpr const char* drop_kept_tables[] = {
    "DROP TABLE IF EXISTS temp.restore_kept_messages",
    "DROP TABLE IF EXISTS temp.restore_kept_conversations",
    "DROP TABLE IF EXISTS temp.restore_kept_perspectives",
};

Result<void> keep_character_history_aside(Connection& conn, std::string_view book_id) {
    for (const char* sql : drop_kept_tables)
        TRY(conn.execute(sql));
    TRY(conn.run("CREATE TEMP TABLE restore_kept_conversations AS SELECT id, character_id, created_at "
                 "FROM main.character_conversations "
                 "WHERE character_id IN (SELECT id FROM main.nodes WHERE book_id = ?1) ORDER BY rowid",
                 book_id));
    TRY(conn.run("CREATE TEMP TABLE restore_kept_messages AS SELECT id, conversation_id, role, content, created_at "
                 "FROM main.chat_messages "
                 "WHERE conversation_id IN (SELECT id FROM temp.restore_kept_conversations) ORDER BY rowid"));
    TRY(conn.run("CREATE TEMP TABLE restore_kept_perspectives AS SELECT id, character_id, event_id, awareness_level, "
                 "perspective_notes, learned_at_order, created_at, updated_at FROM main.character_event_perspectives "
                 "WHERE character_id IN (SELECT id FROM main.nodes WHERE book_id = ?1) "
                 "OR event_id IN (SELECT id FROM main.timeline_events WHERE book_id = ?1) ORDER BY rowid",
                 book_id));
    return {};
}

Result<void> put_back_character_history(Connection& conn) {
    TRY(conn.run("INSERT INTO main.character_conversations (id, character_id, created_at) "
                 "SELECT id, character_id, created_at FROM temp.restore_kept_conversations "
                 "WHERE character_id IN (SELECT id FROM main.nodes) ORDER BY rowid"));
    TRY(conn.run("INSERT INTO main.chat_messages (id, conversation_id, role, content, created_at) "
                 "SELECT id, conversation_id, role, content, created_at FROM temp.restore_kept_messages "
                 "WHERE conversation_id IN (SELECT id FROM main.character_conversations) ORDER BY rowid"));
    TRY(conn.run("INSERT INTO main.character_event_perspectives (id, character_id, event_id, awareness_level, "
                 "perspective_notes, learned_at_order, created_at, updated_at) "
                 "SELECT id, character_id, event_id, awareness_level, perspective_notes, learned_at_order, "
                 "created_at, updated_at FROM temp.restore_kept_perspectives "
                 "WHERE character_id IN (SELECT id FROM main.nodes) "
                 "AND event_id IN (SELECT id FROM main.timeline_events) ORDER BY rowid"));
    for (const char* sql : drop_kept_tables)
        TRY(conn.execute(sql));
    return {};
}

// Nodes before the profiles and links that refer to them, tags before the links.
Result<void> insert_state_rows(Connection& conn, const ProjectState& state) {
    for (const auto& n : state.nodes)
        TRY(conn.run("INSERT INTO nodes (id, book_id, parent_id, type, title, content, order_index, word_count, "
                     "status, point_of_view, tense, summary, last_summarized_at, chapter_notes) "
                     "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14)",
                     n.id, n.book_id, n.parent_id, n.type, n.title, n.content, n.order_index, n.word_count, n.status,
                     n.point_of_view, n.tense, n.summary, n.last_summarized_at, n.chapter_notes));
    for (const auto& p : state.character_profiles)
        TRY(insert_character_profile(conn, p));
    for (const auto& p : state.setting_profiles)
        TRY(insert_setting_profile(conn, p));
    for (const auto& e : state.timeline_events)
        TRY(insert_timeline_event(conn, e));
    for (const auto& t : state.tags)
        TRY(insert_tag(conn, t));
    for (const auto& link : state.node_tags)
        TRY(insert_node_tag(conn, link));
    return {};
}

struct StoredSnapshot {
    std::string book_id;
    std::string document;
};

} // namespace

Result<std::string> create_project_snapshot(Connection& conn, std::string_view book_id, const OptText& description) {
    // Each list is written into the document as soon as it is read and dropped before the next, so the
    // peak is the document and one list rather than the whole state twice.
    DocumentWriter out;
    out.key(0);
    write_json(out.piece, TRY(get_book(conn, book_id)));
    out.key(1);
    out.piece.push_back('[');
    bool first_node = true;
    TRY(for_each_node(conn, book_id, [&](const Node& node) {
        if (!std::exchange(first_node, false))
            out.piece.push_back(',');
        write_json(out.piece, node);
        out.flush();
    }));
    out.piece.push_back(']');
    out.key(2);
    TRY(out.rows<CharacterProfile>(conn,
                                   "SELECT cp.node_id, cp.goals, cp.personality, cp.appearance, cp.allies, "
                                   "cp.enemies, cp.image_data, cp.image_metadata FROM character_profiles cp "
                                   "JOIN nodes n ON cp.node_id = n.id WHERE n.book_id = ?1",
                                   book_id));
    out.key(3);
    TRY(out.rows<SettingProfile>(conn,
                                 "SELECT sp.node_id, sp.setting_type, sp.details FROM setting_profiles sp "
                                 "JOIN nodes n ON sp.node_id = n.id WHERE n.book_id = ?1",
                                 book_id));
    out.key(4);
    out.list(TRY(get_timeline_events(conn, book_id)));
    out.key(5);
    out.list(TRY(get_tags(conn, book_id)));
    out.key(6);
    TRY(out.rows<NodeTag>(conn,
                          "SELECT nt.node_id, nt.tag_id FROM node_tags nt JOIN nodes n ON nt.node_id = n.id "
                          "WHERE n.book_id = ?1",
                          book_id));
    out.piece.push_back('}');
    out.flush();
    std::string().swap(out.piece);

    std::string id = new_uuid_v4();
    auto insert = TRY(
        conn.prepare("INSERT INTO project_snapshots (id, book_id, description, data_blob) VALUES (?1, ?2, ?3, ?4)"));
    TRY(insert.bind_all(id, book_id, description));
    // SQLite copies the document once into the row it writes; a copy of its own at binding would be a third.
    TRY(insert.bind_borrowed(4, out.document.view()));
    TRY(insert.run());
    return id;
}

Result<std::vector<ProjectSnapshotHeader>> get_project_snapshots(Connection& conn, std::string_view book_id) {
    return conn.query<ProjectSnapshotHeader>("SELECT id, book_id, description, created_at FROM project_snapshots "
                                             "WHERE book_id = ?1 ORDER BY datetime(created_at) DESC, rowid DESC",
                                             record_from_row<ProjectSnapshotHeader>, book_id);
}

Result<std::string> get_project_snapshot_book_id(Connection& conn, std::string_view snapshot_id) {
    return conn.query_one<std::string>(
        "SELECT book_id FROM project_snapshots WHERE id = ?1", [](const Row& row) { return row.text(0); }, snapshot_id);
}

Result<void> restore_project_snapshot(Connection& conn, std::string_view snapshot_id) {
    auto stored = TRY(conn.query_one<StoredSnapshot>(
        "SELECT book_id, data_blob FROM project_snapshots WHERE id = ?1",
        [](const Row& row) -> Result<StoredSnapshot> {
            return StoredSnapshot{TRY(row.text(0)), TRY(row.text(1))};
        },
        snapshot_id));
    auto state = TRY(parse_project_state(stored.document));
    // The parsed state is all that is needed from here on.
    std::string().swap(stored.document);
    const std::string& book_id = stored.book_id;

    auto savepoint = TRY(Savepoint::begin(conn));
    TRY(keep_character_history_aside(conn, book_id));
    TRY(conn.run("DELETE FROM timeline_events WHERE book_id = ?1", book_id));
    TRY(conn.run("DELETE FROM tags WHERE book_id = ?1", book_id));
    TRY(conn.run("DELETE FROM nodes WHERE book_id = ?1", book_id));
    // The document's own book id is not consulted: the snapshot row names the book.
    TRY(update_book_metadata(conn, book_id, state.book));
    TRY(insert_state_rows(conn, state));
    // The restored texts are not in the index yet; the marks say so until the rows are rebuilt.
    for (const auto& n : state.nodes)
        TRY(mark_index_pending(conn, n.id));
    TRY(put_back_character_history(conn));
    TRY(savepoint.commit());
    return {};
}

Result<SnapshotOrigin> get_project_snapshot_origin(Connection& conn, std::string_view snapshot_id) {
    return conn.query_one<SnapshotOrigin>(
        "SELECT book_id, created_at FROM project_snapshots WHERE id = ?1",
        [](const Row& row) -> Result<SnapshotOrigin> {
            return SnapshotOrigin{TRY(row.text(0)), TRY(row.text(1))};
        },
        snapshot_id);
}

Result<void> delete_project_snapshot(Connection& conn, std::string_view snapshot_id) {
    TRY(conn.run("DELETE FROM project_snapshots WHERE id = ?1", snapshot_id));
    return {};
}

} // namespace velmora::database::operations
