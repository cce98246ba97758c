/*
 * Checks that a project snapshot stores a book as one JSON document and that a restore brings that
 * book back from it. The plain fixture covers the writing, listing and reading of documents; the
 * restore fixture builds a book with related rows both inside and outside the document, changes
 * it, restores it and compares. States are compared by taking a probe snapshot and parsing it, so
 * what the document omits is checked by separate queries. The last tests exercise the parser
 * alone, without a database.
 */
#include "database/snapshots.hpp"

#include "database/conversations.hpp"
#include "database/covers.hpp"
#include "database/profiles.hpp"
#include "database/styles.hpp"
#include "database/tags.hpp"
#include "database/timeline.hpp"
#include "test_db.hpp"

#include <sqlite3.h>

namespace velmora::database::testing {
namespace {

using namespace operations;

// A small book with fixed ids and times, so its document can be written out in full.
constexpr const char* small_book_sql = R"sql(
    INSERT INTO books (id, title, project_type) VALUES ('b1', 'T "q"', 'fiction');
    INSERT INTO nodes (id, book_id, parent_id, type, title, content, order_index, word_count, status, summary,
                       updated_at)
        VALUES ('n2', 'b1', NULL, 'character', 'Ada', NULL, 1, 0, 'draft', NULL, '2026-01-01 00:00:00'),
               ('n1', 'b1', NULL, 'chapter', 'One', '<p>a</p>', 0, 1, 'draft', 's', '2026-01-02 00:00:00');
    INSERT INTO character_profiles (node_id, goals, image_data, image_metadata)
        VALUES ('n2', 'g', X'00FF10', '{"m":1}');
    INSERT INTO timeline_events (id, book_id, title, order_index) VALUES ('e1', 'b1', 'Dawn', 0);
    INSERT INTO tags (id, book_id, name, color) VALUES ('t2', 'b1', 'alpha', '#fff'), ('t1', 'b1', 'Zed', NULL);
    INSERT INTO node_tags (node_id, tag_id) VALUES ('n1', 't1');
)sql";

// The expected bytes for the rows above. Nodes and tags were inserted as n2, n1 and t2, t1 but
// appear the other way round, so the order is not that of insertion. The image bytes 00 FF 10
// become the array [0,255,16], while the image metadata stays a string with escaped quotes instead
// of nested JSON. NULL columns are written as null and empty lists as [], and the creation times
// are left out.
constexpr const char* small_book_document =
    R"({"book":{"id":"b1","title":"T \"q\"","author":null,"description":null,"elevator_pitch":null,"genre":null,)"
    R"("theme":null,"project_type":"fiction","language":null,"point_of_view":null,"tense":null},)"
    R"("nodes":[{"id":"n1","book_id":"b1","parent_id":null,"type":"chapter","title":"One","content":"<p>a</p>",)"
    R"("order_index":0,"word_count":1,"status":"draft","point_of_view":null,"tense":null,"summary":"s",)"
    R"("last_summarized_at":null,"updated_at":"2026-01-02 00:00:00","chapter_notes":null},)"
    R"({"id":"n2","book_id":"b1","parent_id":null,"type":"character","title":"Ada","content":null,)"
    R"("order_index":1,"word_count":0,"status":"draft","point_of_view":null,"tense":null,"summary":null,)"
    R"("last_summarized_at":null,"updated_at":"2026-01-01 00:00:00","chapter_notes":null}],)"
    R"("character_profiles":[{"node_id":"n2","goals":"g","personality":null,"appearance":null,"allies":null,)"
    R"("enemies":null,"image_data":[0,255,16],"image_metadata":"{\"m\":1}"}],"setting_profiles":[],)"
    R"("timeline_events":[{"id":"e1","book_id":"b1","title":"Dawn","description":null,"date":null,"order_index":0}],)"
    R"("tags":[{"id":"t1","book_id":"b1","name":"Zed","color":null},{"id":"t2","book_id":"b1","name":"alpha",)"
    R"("color":"#fff"}],"node_tags":[{"node_id":"n1","tag_id":"t1"}]})";

// Reads snapshots back both as raw text and as parsed state, for byte-exact checks and for
// comparing a book before and after an operation.
class SnapshotsTest : public TestDb {
protected:
    // Reads the document as text, so one stored as a blob would fail here as well.
    std::string document_of(const std::string& snapshot_id) {
        return value(conn.query_one<std::string>(
            "SELECT data_blob FROM project_snapshots WHERE id = ?1", [](const Row& row) { return row.text(0); },
            snapshot_id));
    }
    // The book's state as a snapshot document would hold it, without the nodes' update times (a restore
    // renews them). The probe snapshot is removed again.
    ProjectState state_of(const std::string& book_id) {
        // Uses the same writer and parser as a real snapshot. Chats, perspectives, styles, covers
        // and research cards are therefore invisible in the result and need checks of their own.
        auto probe = value(create_project_snapshot(conn, book_id, std::nullopt));
        auto state = value(parse_project_state(document_of(probe)));
        // A probe left behind would be counted by the tests that check how many snapshots exist.
        value(conn.run("DELETE FROM project_snapshots WHERE id = ?1", probe));
        for (auto& node : state.nodes)
            node.updated_at.reset();
        return state;
    }
    // Gives the first column of each row as text, in the order the query asks for.
    std::vector<std::string> column(const std::string& sql) {
        return value(conn.query<std::string>(sql, [](const Row& row) { return row.text(0); }));
    }
};

// A book with everything a snapshot holds, and everything around it that a restore must leave alone.
class RestoreTest : public SnapshotsTest {
protected:
    // Builds rows from the parent down, because foreign keys are enforced: the book, then its
    // nodes and events, then the chats and perspectives that refer to them. The ids the tests need
    // later are kept in the fixture's fields.
    void SetUp() override {
        book = add_book("Original");
        other_book = add_book("Other");
        // Fills each metadata field, so a field lost on the way through the document shows up as a
        // difference.
        ok(update_book_metadata(
            conn, book, Book{"", "Original", "Ann", "desc", "pitch", "sf", "loss", "fiction", "en", "first", "past"}));
        chapter = add_node(book, std::nullopt, 0, "Chapter 1");
        scene = add_node(book, chapter, 0, "Scene", "scene");
        // Runs before the characters and settings are created, so just the chapter and the scene
        // get these values. Their year 2000 times later show whether a restore made new rows or
        // kept the old ones.
        exec("UPDATE nodes SET content = '<p>Once upon</p>', word_count = 2, summary = 'sum', chapter_notes = "
             "'notes', point_of_view = 'Ada', tense = 'past', last_summarized_at = '2026-02-01 10:00:00', "
             "created_at = '2000-01-01 00:00:00', updated_at = '2000-01-01 00:00:00' WHERE book_id = '" +
             book + "'");
        ada = value(create_character_with_profile(conn, book, "Ada"));
        // The bytes cover both ends of the range and begin with zero, which would cut the image
        // short if it were handled as a C string.
        ok(update_character_profile(
            conn, CharacterProfile{ada, "win", "calm", {}, {}, {}, Bytes{0, 1, 254, 255}, R"({"prompt":"x"})"}));
        value(create_setting_with_profile(conn, book, "Harbour", "city"));
        dawn = value(create_timeline_event(conn, book, "Dawn", "day 1", 0));
        value(create_timeline_event(conn, book, "Dusk", std::nullopt, 1));
        // One tag has a colour and the other none, and only the first is linked to a node, so both
        // forms of each go through the document.
        auto zed = value(create_tag(conn, book, "Zed", "#000"));
        value(create_tag(conn, book, "alpha", std::nullopt));
        ok(set_node_tags(conn, chapter, {zed}));
        // The order number 3 is not part of what the event's character list returns, so the tests
        // look it up with SQL.
        value(create_character_event_perspective(conn, ada, dawn, "witnessed", "saw it", 3));
        ada_chat = value(create_conversation(conn, ada));
        for (const char* text : {"q1", "a1", "q2", "a2"})
            value(add_chat_message(conn, ada_chat, text[0] == 'q' ? "user" : "assistant", text));
        // This chat belongs to the book and not to a character. Together with the research card,
        // style and cover below it lies outside the document and must survive a restore.
        editor_chat = value(create_book_conversation(conn, book));
        value(add_book_chat_message(conn, editor_chat, "user", "hi", R"({"k":1})"));
        exec("INSERT INTO research_cards (id, project_id, title, query, content) VALUES ('card', '" + book +
             "', 't', 'q', 'c')");
        value(create_project_style(conn, book, "Noir", "dark"));
        ok(update_book_cover(conn, book, Bytes{1, 2, 3}, std::nullopt));
        // Gives the second book content of its own, so a restore that reached beyond its book
        // would be noticed.
        add_node(other_book, std::nullopt, 0, "Elsewhere");
    }

    // Changes everything the snapshot covers.
    void change_everything() {
        // Mixes updates, deletions and additions, because a restore has to handle all three: put
        // back old values, bring back missing rows and remove rows added since.
        ok(update_book_metadata(conn, book, Book{"", "Renamed"}));
        ok(delete_node(conn, scene));
        exec("UPDATE nodes SET content = '<p>rewritten</p>', summary = NULL WHERE id = '" + chapter + "'");
        add_node(book, std::nullopt, 5, "New chapter");
        ok(update_character_profile(conn, CharacterProfile{ada, "lose"}));
        // Takes the profile but leaves its node, so the restore must also bring back a profile
        // whose node never went away.
        exec("DELETE FROM setting_profiles");
        value(create_timeline_event(conn, book, "Noon", std::nullopt, 2));
        exec("DELETE FROM timeline_events WHERE id = '" + dawn + "'");
        value(create_tag(conn, book, "later", std::nullopt));
        ok(set_node_tags(conn, chapter, {}));
    }

    // Ids set in SetUp. The scene and the dawn event are gone from the database once
    // change_everything has run.
    std::string book, other_book, chapter, scene, ada, dawn, ada_chat, editor_chat;
};

TEST_F(SnapshotsTest, DocumentIsCompactJsonInTheFixedOrder) {
    exec(small_book_sql);
    auto id = value(create_project_snapshot(conn, "b1", std::nullopt));
    EXPECT_EQ(document_of(id), small_book_document);
    // A missing description is stored as NULL, and the document as text even though its column is
    // called a blob.
    EXPECT_EQ(count("SELECT COUNT(*) FROM project_snapshots WHERE description IS NULL AND typeof(data_blob) = 'text'"),
              1);

    std::string rewritten;
    // Parsing and writing again must give the same bytes, so neither side may lose or reorder
    // anything.
    write_json(rewritten, value(parse_project_state(small_book_document)));
    EXPECT_EQ(rewritten, small_book_document);

    auto empty = add_book("Empty");
    // A book without nodes still gets every list, written as []. The parser relies on this, since
    // it refuses a document that lacks one.
    auto empty_document = document_of(value(create_project_snapshot(conn, empty, "nothing yet")));
    EXPECT_NE(empty_document.find(R"(},"nodes":[],"character_profiles":[],"setting_profiles":[],)"
                                  R"("timeline_events":[],"tags":[],"node_tags":[]})"),
              std::string::npos)
        << empty_document;
}

// A document of several megabytes, written a record at a time, is what the whole-state writer makes of it.
TEST_F(SnapshotsTest, ALargeDocumentIsWrittenAsTheWholeStateWould) {
    auto book = add_book("Long");
    std::string chapter = "<p class=\"x\">";
    // Each chapter passes 3 MiB, so three make a document of more than 9 MiB. The repeated piece
    // holds quotes, a backslash and a tab, characters JSON must escape, so escapes occur all along
    // the text.
    while (chapter.size() < (3u << 20))
        chapter += "line \"quoted\" \\ tab\t";
    chapter += "</p>";
    for (int index = 0; index < 3; ++index)
        value(
            conn.run("UPDATE nodes SET content = ?1 WHERE id = ?2", chapter, add_node(book, std::nullopt, index, "C")));
    auto document = document_of(value(create_project_snapshot(conn, book, std::nullopt)));
    auto state = value(parse_project_state(document));
    ASSERT_EQ(state.nodes.size(), 3u);
    EXPECT_EQ(state.nodes[2].content, chapter);
    std::string whole;
    write_json(whole, state);
    // Compared as a plain truth value so that a failure does not print two documents of several
    // megabytes.
    EXPECT_TRUE(whole == document);
}

TEST_F(SnapshotsTest, CreateForAnUnknownBookWritesNothing) {
    // The error is that of a lookup which found no book, not of a refused foreign key.
    EXPECT_EQ(error_of(create_project_snapshot(conn, "no-such-book", "d")), "Query returned no rows");
    EXPECT_EQ(count("SELECT COUNT(*) FROM project_snapshots"), 0);
}

TEST_F(SnapshotsTest, ListIsNewestFirstWithoutDocuments) {
    auto book = add_book();
    EXPECT_TRUE(value(get_project_snapshots(conn, book)).empty());
    auto older = value(create_project_snapshot(conn, book, "first"));
    auto same_second = value(create_project_snapshot(conn, book, std::nullopt));
    auto newest = value(create_project_snapshot(conn, book, "third"));
    // Times are set by hand, because snapshots made in a row can easily share a second. Here two
    // share one on purpose: the later-made of them must come first.
    exec("UPDATE project_snapshots SET created_at = '2026-01-01 00:00:00' WHERE id = '" + older + "'");
    exec("UPDATE project_snapshots SET created_at = '2026-01-02 00:00:00' WHERE id IN ('" + same_second + "', '" +
         newest + "')");

    auto headers = value(get_project_snapshots(conn, book));
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[0], (ProjectSnapshotHeader{newest, book, "third", "2026-01-02 00:00:00"}));
    EXPECT_EQ(headers[1], (ProjectSnapshotHeader{same_second, book, std::nullopt, "2026-01-02 00:00:00"}));
    EXPECT_EQ(headers[2].id, older);
    // An unknown book gives an empty list, unlike creating a snapshot for it, which fails.
    EXPECT_TRUE(value(get_project_snapshots(conn, "no-such-book")).empty());
}

TEST_F(SnapshotsTest, ListReadsNoDocument) {
    auto book = add_book();
    auto chapter = add_node(book, std::nullopt, 0);
    // About 1 MB of text: each document spans some 250 overflow pages.
    value(update_node_content(conn, chapter, "<p>" + std::string(1 << 20, 'w') + "</p>"));
    for (int snapshot_idx = 0; snapshot_idx < 3; ++snapshot_idx)
        value(create_project_snapshot(conn, book, "checkpoint"));

    int current = 0, highwater = 0;
    // The last argument sets the counter back to zero, so the later readings cover only what runs
    // in between. Nothing but the listing may stand there.
    sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_HIT, &current, &highwater, 1);
    sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_MISS, &current, &highwater, 1);
    ASSERT_EQ(value(get_project_snapshots(conn, book)).size(), 3u);
    int hits = 0, misses = 0;
    sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_HIT, &hits, &highwater, 0);
    sqlite3_db_status(conn.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highwater, 0);
    // Hits are added to misses, so pages already in the cache count too. Reading all three
    // documents would touch about 750 pages and a single one about 250, well above the limit of
    // 20.
    EXPECT_LT(hits + misses, 20) << "pages read to list three snapshots";
}

TEST_F(RestoreTest, BringsBackTheSavedStateAndLeavesTheRestAlone) {
    auto before = state_of(book);
    auto other_before = state_of(other_book);
    auto snapshot = value(create_project_snapshot(conn, book, "before edits"));
    change_everything();
    // A snapshot newer than the restored one, to check that going back in time does not remove it.
    auto newer_snapshot = value(create_project_snapshot(conn, book, "after edits"));
    // Without a real difference the comparison after the restore would prove nothing.
    ASSERT_NE(state_of(book), before);

    // The first round restores over a changed book, the second over one that already matches. The
    // snapshot must therefore outlive its own restore, and rows with the same ids must be
    // replaceable.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(restore_project_snapshot(conn, snapshot)) << "round " << round;
        EXPECT_EQ(state_of(book), before) << "round " << round;
    }
    EXPECT_EQ(state_of(other_book), other_before);
    // Restored rows are new rows: their times are the time of the restore.
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes WHERE created_at = '2000-01-01 00:00:00' "
                    "OR updated_at = '2000-01-01 00:00:00'"),
              0);
    // Still the two made above: a restore neither deletes snapshots nor adds one of its own.
    EXPECT_EQ(count("SELECT COUNT(*) FROM project_snapshots"), 2);
    EXPECT_EQ(column("SELECT id FROM project_snapshots ORDER BY rowid"),
              (std::vector<std::string>{snapshot, newer_snapshot}));
    // From here on come the rows that belong to the book but are not in the document.
    EXPECT_EQ(value(get_book_conversation_messages(conn, editor_chat)).size(), 1u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM research_cards"), 1);
    EXPECT_EQ(value(get_project_styles(conn, book)).size(), 1u);
    EXPECT_TRUE(value(get_book_cover(conn, book)).has_value());
}

// The document holds no chats and no perspectives; they must survive for the characters and events that
// the snapshot brings back, and only for those.
TEST_F(RestoreTest, KeepsCharacterChatsAndPerspectivesWhoseCharacterAndEventReturn) {
    auto snapshot = value(create_project_snapshot(conn, book, std::nullopt));
    // Taken before the restore so that the messages can be compared whole afterwards, not just
    // counted.
    auto messages_before = value(get_conversation_messages(conn, ada_chat));

    // After the snapshot: a later chat with Ada, a character the snapshot does not know, and an event
    // that it does not hold.
    auto later_chat = value(create_conversation(conn, ada));
    value(add_chat_message(conn, later_chat, "user", "later"));
    auto newcomer = value(create_character_with_profile(conn, book, "Newcomer"));
    // This chat has to go, because its character is not in the snapshot and will not come back.
    value(create_conversation(conn, newcomer));
    auto noon = value(create_timeline_event(conn, book, "Noon", std::nullopt, 2));
    // The two halves of the rule: here the character returns but the event does not, and in the
    // next line the event returns but the character does not. Neither perspective may remain.
    value(create_character_event_perspective(conn, ada, noon, "aware", std::nullopt, std::nullopt));
    value(create_character_event_perspective(conn, newcomer, dawn, "aware", std::nullopt, std::nullopt));

    ASSERT_TRUE(restore_project_snapshot(conn, snapshot));

    auto conversations = value(get_character_conversations(conn, ada));
    // Both chats stay, including the one begun after the snapshot: what counts is that Ada
    // returns, not when the chat was made.
    ASSERT_EQ(conversations.size(), 2u);
    EXPECT_EQ(conversations[0].id, later_chat) << "same-second conversations keep their order";
    EXPECT_EQ(conversations[1].id, ada_chat);
    EXPECT_EQ(value(get_conversation_messages(conn, ada_chat)), messages_before);
    EXPECT_EQ(value(get_conversation_messages(conn, later_chat)).size(), 1u);
    // The total equals Ada's two chats, so the newcomer's chat is gone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM character_conversations"), 2);

    auto dawn_characters = value(get_event_characters(conn, dawn));
    ASSERT_EQ(dawn_characters.size(), 1u);
    EXPECT_EQ(dawn_characters[0], (EventCharacter{ada, "Ada", "witnessed", "saw it"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM character_event_perspectives WHERE learned_at_order = 3"), 1);
    // Only the perspective from the fixture is left, out of three that existed before the restore.
    EXPECT_EQ(count("SELECT COUNT(*) FROM character_event_perspectives"), 1);
    // Temporary tables last as long as the connection, so one left behind would still be there at
    // the next restore.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'table' AND name LIKE 'restore%'"), 0);
}

// Whatever fails, the book is exactly as it was, its chats and perspectives included.
TEST_F(RestoreTest, FailureChangesNothing) {
    auto snapshot = value(create_project_snapshot(conn, book, std::nullopt));
    // The book has to differ from the snapshot, or a restore applied in part could go unnoticed.
    change_everything();
    auto dusk = column("SELECT id FROM timeline_events WHERE title = 'Dusk'").at(0);
    // Dawn was deleted by the changes, so this perspective is tied to Dusk, which they left alone.
    // It gives the failing restores something to lose.
    value(create_character_event_perspective(conn, ada, dusk, "aware", std::nullopt, std::nullopt));
    auto changed = state_of(book);
    auto perspectives = count("SELECT COUNT(*) FROM character_event_perspectives");
    auto messages = count("SELECT COUNT(*) FROM chat_messages");

    // Cuts the last member off the document. The cut also takes the closing brace, which is added
    // back, so the text is still valid JSON and only the member is missing.
    auto missing_links = document_of(snapshot);
    missing_links.erase(missing_links.find(",\"node_tags\""));
    missing_links += "}";
    value(conn.run("INSERT INTO project_snapshots (id, book_id, data_blob) VALUES ('no-links', ?1, ?2)", book,
                   missing_links));
    // The bytes spell an empty object, but they are stored as a blob, so the read fails on the
    // type before any parsing.
    value(conn.run("INSERT INTO project_snapshots (id, book_id, data_blob) VALUES ('as-blob', ?1, ?2)", book,
                   Bytes{'{', '}'}));

    // One way for a restore to fail. Only the start of the message is compared, since parse errors
    // go on with a position, and the trigger is null where the snapshot itself causes the failure.
    struct Case {
        const char* name;
        std::string snapshot_id;
        std::string error_start;
        const char* trigger;
    };
    // The cases fail at ever later steps: finding the snapshot, reading its document, parsing it,
    // inserting a tag, and finally putting the chat messages back.
    const Case cases[] = {
        {"unknown snapshot", "no-such-snapshot", "Query returned no rows", nullptr},
        {"document not text", "as-blob", "Invalid column type Blob at index: 1, name: data_blob", nullptr},
        {"document without node_tags", "no-links", "missing field `node_tags`", nullptr},
        {"failing insert", snapshot, "tag refused",
         "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.tags BEGIN SELECT RAISE(ABORT, 'tag refused'); END"},
        {"failing put-back", snapshot, "message refused",
         "CREATE TEMP TRIGGER refuse BEFORE INSERT ON main.chat_messages "
         "BEGIN SELECT RAISE(ABORT, 'message refused'); END"},
    };
    for (const auto& c : cases) {
        if (c.trigger)
            exec(c.trigger);
        // The result is kept and judged after the trigger is dropped. Each trigger has the same
        // name, so one left in place would make the next case's CREATE fail.
        auto restored = restore_project_snapshot(conn, c.snapshot_id);
        if (c.trigger)
            exec("DROP TRIGGER refuse");
        EXPECT_EQ(error_of(restored).rfind(c.error_start, 0), 0u) << c.name << ": " << error_of(restored);
        // Every case must leave the same state behind, so each one also starts from the unchanged
        // book.
        EXPECT_EQ(state_of(book), changed) << c.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM character_event_perspectives"), perspectives) << c.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), messages) << c.name;
        EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_temp_master WHERE type = 'table' AND name LIKE 'restore%'"), 0)
            << c.name;
    }
}

TEST(ProjectStateReader, AcceptsAnyOrderExtraKeysAndTheArrayForm) {
    auto expected = parse_project_state(small_book_document);
    ASSERT_TRUE(expected) << expected.error().message;
    std::string doc = small_book_document;
    // Members moved around, with an unknown key holding nested values.
    auto book_end = doc.find(",\"nodes\"");
    // Moves the book from the front to the end: {"book":B,"nodes":N} becomes
    // {"nodes":N,"extra":E,"book":B}. The first piece starts after the comma that follows the book
    // and drops the final brace; the second is the book member without the opening brace.
    std::string reordered = "{" + doc.substr(book_end + 1, doc.size() - book_end - 2) +
                            ",\"extra\":{\"a\":[1,{\"b\":null}]}," + doc.substr(1, book_end - 1) + "}";
    EXPECT_EQ(parse_project_state(reordered).value(), *expected);

    // In the array form the seven values stand without keys, so their position alone says what
    // they are. The list of keys below must keep the document's order.
    std::string array_form = "[";
    const char* keys[] = {"book", "nodes",    "character_profiles", "setting_profiles", "timeline_events",
                          "tags", "node_tags"};
    auto whole = json::parse(doc).value();
    for (std::size_t i = 0; i < std::size(keys); ++i)
        array_form += (i ? "," : "") + whole[keys[i]].dump();
    array_form += "]";
    EXPECT_EQ(parse_project_state(array_form).value(), *expected);
}

TEST(ProjectStateReader, RefusesWhatIsNotADocument) {
    std::string doc = small_book_document;
    // A repeated known key is refused, although unknown keys are skipped. With only a book
    // present, the first list in document order is the one reported as missing. The array of two
    // values is too short for the seven members, and the last case loses ten characters, so the
    // text ends inside the key tag_id.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"book":{"id":"b","title":"t"},"book":{"id":"b","title":"t"}})", "duplicate field `book`"},
        {R"({"book":{"id":"b","title":"t"}})", "missing field `nodes`"},
        {doc + " x", "trailing characters"},
        {"null", "invalid type: null, expected struct ProjectState"},
        {"[" + std::string(R"({"id":"b","title":"t"},[])") + "]", "invalid length 2"},
        {doc.substr(0, doc.size() - 10), "EOF"},
    };
    for (const auto& [text, message] : cases) {
        auto state = parse_project_state(text);
        ASSERT_FALSE(state) << text;
        EXPECT_EQ(state.error().message.rfind(message, 0), 0u) << state.error().message;
        // The message must also carry a position, which is why the check above compares only its
        // beginning.
        EXPECT_NE(state.error().message.find(" at line "), std::string::npos) << state.error().message;
    }
}

} // namespace
} // namespace velmora::database::testing
