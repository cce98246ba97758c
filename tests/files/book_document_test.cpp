/*
 * Checks how a book is written to a JSON document and read back as a new book. Most tests run the
 * export and import commands and then look at the database, while the layout and clock tests call
 * the exporter directly with a fixed time. Imports give rows new ids, so tests find nodes by
 * title, and the round trips replace ids by stable names before comparing two documents. Indexing
 * runs on the pool after an import has answered, so tests that read vector rows first wait for the
 * pool to go idle.
 */
#include "database/books.hpp"
#include "database/nodes.hpp"
#include "files/book_document.hpp"
#include "manuscript/fixture.hpp"

#include <gtest/gtest.h>

using namespace velmora;
using namespace std::chrono;

namespace {

// Adds the book document commands to the manuscript fixture, with helpers that read the database
// and build small documents as text.
class BookDocument : public velmora::testing::ManuscriptTest {
protected:
    // The base set-up has to run first, because the registry used on the next line is not created
    // here.
    void SetUp() override {
        ManuscriptTest::SetUp();
        files::register_book_document_commands(*registry);
    }

    // Goes past the command to the exporter, since the command is given a book id but no time. A
    // failed export marks the test as failed and returns an empty string, so the caller's text
    // checks still run.
    std::string export_at(const std::string& book_id, system_clock::time_point now) {
        auto text = with_conn(
            [&](database::Connection& conn) { return files::exporter::export_book_to_json(conn, book_id, now); });
        EXPECT_TRUE(text) << text.error().message;
        return text.value_or("");
    }

    // The argument is pasted into the SQL as it stands, so a caller may add a WHERE clause after
    // the table name. A failed query gives -1, which cannot be mistaken for a real count.
    std::int64_t count(const std::string& table) {
        return with_conn([&](database::Connection& conn) {
            return conn
                .query_one<std::int64_t>("SELECT COUNT(*) FROM " + table,
                                         [](const database::Row& row) { return row.i64(0); })
                .value_or(-1);
        });
    }

    // A failed read gives an empty list, which looks the same as a book without nodes. Tests that
    // expect nodes should therefore check the size first.
    std::vector<database::Node> nodes_of(const std::string& book_id) {
        return with_conn([&](database::Connection& conn) {
            return database::operations::get_nodes(conn, book_id).value_or(std::vector<database::Node>{});
        });
    }

    // A document of one book holding the given node objects.
    static std::string document_with(const std::string& nodes) {
        // Holds the version, the export time, the book and the nodes, and leaves out lists such as
        // tags and styles. Imports of it also show that those lists are optional.
        return R"({"version":"1.0","exported_at":"x","book":{"id":"b","title":"T"},"nodes":[)" + nodes + "]}";
    }
    // The parent is pasted in as raw JSON, so an id must bring its own quotes, while the default
    // is a bare null. The title repeats the id, which lets a test recognise the node after the
    // import has given it a new id.
    static std::string node(const std::string& id, const std::string& parent = "null") {
        return R"({"id":")" + id + R"(","book_id":"b","parent_id":)" + parent + R"(,"type":"chapter","title":")" + id +
               R"(","order_index":0,"word_count":0,"status":"draft"})";
    }
};

// The whole layout with a fixed clock: two spaces, ": ", every key in order, null for an absent value,
// raw UTF-8, no trailing line break.
TEST_F(BookDocument, ExportHasTheExactLayout) {
    // An ASSERT inside the lambda leaves only the lambda. The export below still runs then, and
    // fails the comparison.
    with_conn([&](database::Connection& conn) {
        database::Book book{.id = "b1", .title = "Été \"quoted\"", .author = "Ann", .project_type = "novel"};
        ASSERT_TRUE(database::operations::insert_book(conn, book));
        database::Node chapter{.id = "n1",
                               .book_id = "b1",
                               .type = "chapter",
                               .title = "One",
                               .content = "<p>a\tb</p>",
                               .order_index = 1,
                               .word_count = 2,
                               .status = "draft"};
        database::Node scene{.id = "n2",
                             .book_id = "b1",
                             .parent_id = "n1",
                             .type = "scene",
                             .title = "S",
                             .order_index = 0,
                             .word_count = 0,
                             .status = "done",
                             .chapter_notes = "note"};
        // The chapter is inserted first but has order_index 1, and the scene has 0. The expected
        // text lists the scene first, so nodes follow their order index and neither insertion
        // order nor the parent-child relation.
        ASSERT_TRUE(database::operations::insert_node(conn, chapter));
        ASSERT_TRUE(database::operations::insert_node(conn, scene));
        // The update time would otherwise depend on when the test runs, and the expected text is
        // compared as a whole.
        ASSERT_TRUE(conn.run("UPDATE nodes SET updated_at = '2026-01-02 03:04:05'"));
    });
    auto text = export_at("b1", sys_days{2026y / 12 / 17} + 14h + 22min + 49s + 500ms);
    // In this raw literal a backslash is a real character: the quotes in the title and the tab in
    // the content must come out as escapes, while the accented letters stay as they are.
    EXPECT_EQ(text, R"({
  "version": "1.0",
  "exported_at": "2026-12-17T14:22:49.500+00:00",
  "book": {
    "id": "b1",
    "title": "Été \"quoted\"",
    "author": "Ann",
    "description": null,
    "elevator_pitch": null,
    "genre": null,
    "theme": null,
    "project_type": "novel",
    "language": null,
    "point_of_view": null,
    "tense": null
  },
  "nodes": [
    {
      "id": "n2",
      "book_id": "b1",
      "parent_id": "n1",
      "type": "scene",
      "title": "S",
      "content": null,
      "order_index": 0,
      "word_count": 0,
      "status": "done",
      "point_of_view": null,
      "tense": null,
      "summary": null,
      "last_summarized_at": null,
      "updated_at": "2026-01-02 03:04:05",
      "chapter_notes": "note"
    },
    {
      "id": "n1",
      "book_id": "b1",
      "parent_id": null,
      "type": "chapter",
      "title": "One",
      "content": "<p>a\tb</p>",
      "order_index": 1,
      "word_count": 2,
      "status": "draft",
      "point_of_view": null,
      "tense": null,
      "summary": null,
      "last_summarized_at": null,
      "updated_at": "2026-01-02 03:04:05",
      "chapter_notes": null
    }
  ],
  "character_profiles": [],
  "setting_profiles": [],
  "timeline_events": [],
  "perspectives": [],
  "tags": [],
  "node_tags": [],
  "styles": [],
  "research_cards": []
})");
}

// The fraction is left out when it is zero and otherwise has three, six or nine digits, the fewest
// groups that lose nothing. So 1500 microseconds give .001500, and one nanosecond needs all nine
// digits.
TEST_F(BookDocument, ExportedAtFractionHasWholeGroups) {
    auto book = new_book();
    auto base = sys_days{2026y / 1 / 5} + 1h;
    struct Case {
        system_clock::duration fraction;
        const char* text;
    } cases[] = {{0ns, "2026-01-05T01:00:00+00:00"},
                 {100ms, "2026-01-05T01:00:00.100+00:00"},
                 {1500us, "2026-01-05T01:00:00.001500+00:00"},
                 {1ns, "2026-01-05T01:00:00.000000001+00:00"}};
    for (const auto& c : cases) {
        auto text = export_at(book, base + c.fraction);
        EXPECT_NE(text.find(std::string("\"exported_at\": \"") + c.text + "\""), std::string::npos) << text;
    }
    // An empty list stays on one line as [], without a line break between the brackets.
    EXPECT_NE(export_at(book, base).find("\"nodes\": [],\n"), std::string::npos);
    // An unknown book id is an error of the command and not an empty document.
    EXPECT_EQ(error("export_book_json", {{"bookId", "nope"}}), "Query returned no rows");
}

TEST_F(BookDocument, NotesThatAreNotReadableTextExportAsNull) {
    auto book = new_book("B");
    auto blob = new_node(book, "chapter", "Blob", 0);
    auto bad = new_node(book, "chapter", "Bad", 1);
    // This value has the storage type blob, so it is not text whatever its bytes are.
    exec("UPDATE nodes SET chapter_notes = X'00FF10' WHERE id = ?1", blob);
    // The cast keeps the storage type text, but the bytes are not valid UTF-8: C3 opens a two-byte
    // sequence and 28 cannot continue it.
    exec("UPDATE nodes SET chapter_notes = CAST(X'C328' AS TEXT) WHERE id = ?1", bad);
    // The command answers with a JSON string that holds the document, so the string is taken out
    // and parsed again. The parse also shows that the unreadable notes did not spoil the document
    // around them.
    auto doc = *json::parse(ok("export_book_json", {{"bookId", book}}).get<std::string>());
    ASSERT_EQ(doc["nodes"].size(), 2u);
    for (const auto& n : doc["nodes"])
        EXPECT_TRUE(n["chapter_notes"].is_null()) << n["title"];
}

TEST_F(BookDocument, RoundTripGivesAnEqualDocumentButForIdsAndTimes) {
    auto book = new_book("Ünïcode ✓");
    exec("UPDATE books SET project_type = 'screenplay', genre = 'noir' WHERE id = ?1", book);
    // Three levels of nesting, with a fourth node at the top level, so that both set and absent
    // parents are carried over.
    auto part = new_node(book, "section", "Part", 0);
    auto chapter = new_node(book, "chapter", "Chapter — one", 1, part);
    new_node(book, "scene", "Scene", 0, chapter);
    new_node(book, "character", "Ann", 2);
    // Fills the optional columns of one node, so that a field dropped by either direction shows up
    // as a difference.
    exec("UPDATE nodes SET content = '<p>Hello</p>', word_count = 7, status = 'final', summary = 's', "
         "last_summarized_at = 'then', chapter_notes = 'n', point_of_view = 'first', tense = 'past' WHERE id = ?1",
         chapter);

    auto first = ok("export_book_json", {{"bookId", book}}).get<std::string>();
    auto copy = ok("import_book_json", {{"jsonData", first}}).get<std::string>();
    ASSERT_NE(copy, book);
    auto second = ok("export_book_json", {{"bookId", copy}}).get<std::string>();

    // Same document once ids and times are set aside; parents point at the copy's own nodes.
    auto normalise = [](const std::string& text) {
        auto doc = *json::parse(text);
        doc.erase("exported_at");
        std::map<std::string, std::string> alias;
        alias[doc["book"]["id"].get<std::string>()] = "book";
        // The right side is evaluated before the new entry is added, so with the book already in
        // the map the first node becomes node1. The names follow the position, so both documents
        // must list their nodes in the same order.
        for (auto& n : doc["nodes"])
            alias[n["id"].get<std::string>()] = "node" + std::to_string(alias.size());
        doc["book"]["id"] = "book";
        for (auto& n : doc["nodes"]) {
            n["id"] = alias.at(n["id"].get<std::string>());
            // A lookup with at() throws for an id the document does not define, so a copy that
            // still points at the original book or its nodes fails here.
            n["book_id"] = alias.at(n["book_id"].get<std::string>());
            if (!n["parent_id"].is_null())
                n["parent_id"] = alias.at(n["parent_id"].get<std::string>());
            n.erase("updated_at");
        }
        return doc;
    };
    EXPECT_EQ(normalise(first), normalise(second));
    // The comparison above works on parsed values and would miss a change of spelling. These two
    // checks look at the text itself, where the non-ASCII title must appear unescaped.
    EXPECT_NE(second.find("\"project_type\": \"screenplay\""), std::string::npos);
    EXPECT_NE(second.find("Ünïcode ✓"), std::string::npos);
}

TEST_F(BookDocument, ImportMapsParentsInAnyOrderAndIgnoresForeignIds) {
    auto text =
        document_with(node("child", "\"parent\"") + "," + node("parent") + "," + node("stray", "\"not-in-document\""));
    // Extra keys are ignored at every level; a missing optional key and null both store none.
    text.replace(text.find("{\"version\""), 1, "{\"extra\":[1,{\"a\":2}],");
    auto id = ok("import_book_json", {{"jsonData", text}}).get<std::string>();
    auto nodes = nodes_of(id);
    ASSERT_EQ(nodes.size(), 3u);
    // The ids in the document are not the ids in the database, so the nodes are looked up by
    // title.
    std::map<std::string, database::Node> by_title;
    for (auto& n : nodes) {
        EXPECT_EQ(n.book_id, id);
        by_title[n.title] = n;
    }
    // The child comes before its parent in the document, so its link can only be resolved with
    // knowledge of the later nodes. It must hold the parent's new id.
    EXPECT_EQ(by_title["child"].parent_id, by_title["parent"].id);
    // A parent id that the document does not define is dropped, and the node moves to the top
    // level.
    EXPECT_EQ(by_title["stray"].parent_id, std::nullopt);
    EXPECT_EQ(by_title["parent"].summary, std::nullopt);
}

// Each expected result loses just one link, the one that closes the loop when parents are followed
// from the first node. For a under b and b under a, a stays under b and b moves to the top. In the
// longest case t hangs off the loop without being part of it, so it keeps its parent a.
TEST_F(BookDocument, ParentLoopsAreCutSoEveryNodeIsReachable) {
    struct Case {
        const char* name;
        std::string nodes;
        std::map<std::string, std::string> parents; // title -> parent title ("" for the top level)
    } cases[] = {
        {"self", node("a", "\"a\""), {{"a", ""}}},
        {"pair", node("a", "\"b\"") + "," + node("b", "\"a\""), {{"a", "b"}, {"b", ""}}},
        {"three_with_tail",
         node("t", "\"a\"") + "," + node("a", "\"b\"") + "," + node("b", "\"c\"") + "," + node("c", "\"a\""),
         {{"t", "a"}, {"a", "b"}, {"b", "c"}, {"c", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto id = ok("import_book_json", {{"jsonData", document_with(c.nodes)}}).get<std::string>();
        std::map<std::string, std::string> title_of;
        auto nodes = nodes_of(id);
        // The titles are collected in a pass of their own, because a parent may come later in the
        // list than its child.
        for (auto& n : nodes)
            title_of[n.id] = n.title;
        std::map<std::string, std::string> parents;
        for (auto& n : nodes)
            parents[n.title] = n.parent_id ? title_of.at(*n.parent_id) : "";
        EXPECT_EQ(parents, c.parents);
    }
}

TEST_F(BookDocument, ImportSanitisesContentAndKeepsProjectType) {
    auto text = document_with(R"({"id":"x","book_id":"b","type":"chapter","title":"t","order_index":3,
        "word_count":99,"status":"final","content":"<p onclick=\"x()\">a<script>alert(1)</script></p>"})");
    // The eleven characters replaced are the book's title pair. The node's title is a lower-case
    // t, so the search cannot hit it.
    text.replace(text.find("\"title\":\"T\""), 11, R"("title":"T","project_type":"novel")");
    auto id = ok("import_book_json", {{"jsonData", text}}).get<std::string>();
    auto nodes = nodes_of(id);
    ASSERT_EQ(nodes.size(), 1u);
    // The event handler attribute goes, and the script element goes together with its text.
    EXPECT_EQ(nodes[0].content, "<p>a</p>");
    // The count is taken from the document and not worked out again: the content holds one word,
    // yet 99 is stored.
    EXPECT_EQ(nodes[0].word_count, 99);
    EXPECT_EQ(nodes[0].order_index, 3);
    EXPECT_EQ(nodes[0].status, "final");
    EXPECT_EQ(column_text("SELECT project_type FROM books WHERE id = ?1", id), "novel");
    // A document with no nodes is valid. Without a project type in the document the column stays
    // NULL, which the helper shows as <null>.
    auto bare = ok("import_book_json", {{"jsonData", document_with("")}}).get<std::string>();
    EXPECT_EQ(column_text("SELECT project_type FROM books WHERE id = ?1", bare), "<null>");
    EXPECT_TRUE(nodes_of(bare).empty());
}

// An imported book is searchable like one written here: every node with text gets its rows (a character its
// note too), built after the answer; a failure of the model keeps the marks for the next start.
TEST_F(BookDocument, ImportedNodesAreIndexed) {
    std::string long_text;
    // The sentence has 24 characters, so the loop stops after 105 rounds at 2,520. That is long
    // enough to be split into the two chunks expected below.
    while (long_text.size() < 2500)
        long_text += "The ferry left at dawn. ";
    auto text = document_with(
        R"({"id":"c","book_id":"b","type":"chapter","title":"One","order_index":0,"word_count":0,"status":"draft",)"
        R"("content":"<p>)" +
        long_text + R"(</p>"},)" + node("empty") + "," +
        R"({"id":"s","book_id":"b","parent_id":"c","type":"scene","title":"S","order_index":0,"word_count":0,)"
        R"("status":"draft","content":"<p>The harbour at night.</p>"})");
    auto id = ok("import_book_json", {{"jsonData", text}}).get<std::string>();
    // The import answers before the rows are built, so reading them without this wait would race
    // with the pool.
    pool->wait_idle();
    std::map<std::string, std::vector<velmora::testing::VectorRow>> rows;
    for (auto& n : nodes_of(id))
        rows[n.title] = rows_of(n.id);
    ASSERT_EQ(rows["One"].size(), 2u);
    EXPECT_EQ(rows["One"][1].chunk_index, 1);
    EXPECT_EQ(rows["One"][0].book_id, id);
    EXPECT_TRUE(rows["One"][0].active);
    ASSERT_EQ(rows["S"].size(), 1u);
    EXPECT_EQ(rows["S"][0].text, "The harbour at night.");
    EXPECT_TRUE(rows["empty"].empty());
    // Marks are cleared once their nodes have been dealt with, including that of the node without
    // text.
    EXPECT_EQ(count("index_pending"), 0);

    embedder->set_failure("model broken");
    auto kept = ok("import_book_json", {{"jsonData", text}}).get<std::string>();
    pool->wait_idle();
    for (auto& n : nodes_of(kept))
        EXPECT_TRUE(rows_of(n.id).empty()) << n.title;
    // One mark for each of the three nodes of the second import, the empty one among them. The
    // first import left none, so the whole table can be counted.
    EXPECT_EQ(count("index_pending"), 3);
}

// The whole story bible and the research travel with the book: every row comes back under a new id with
// its links to the others carried over, a canon card is indexed again, and a second round gives the
// same document.
TEST_F(BookDocument, StoryBibleRoundTripKeepsEveryRowAndLink) {
    auto book = new_book("Bible");
    auto chapter = new_node(book, "chapter", "One", 0);
    auto ann = new_node(book, "character", "Ann", 1);
    auto bob = new_node(book, "character", "Bob", 2);
    auto port = new_node(book, "setting", "Port", 3);
    // The image is ten bytes long and includes 00 and FF, so a path that treated it as text would
    // damage it. The size check further down expects ten elements in the document.
    exec("INSERT INTO character_profiles (node_id, goals, personality, image_data, image_metadata) "
         "VALUES (?1, 'escape', 'wry', X'89504E470D0A1A0A00FF', '{\"prompt\":\"p\"}')",
         ann);
    exec("INSERT INTO character_profiles (node_id, enemies) VALUES (?1, 'Ann')", bob);
    exec("INSERT INTO setting_profiles (node_id, setting_type, details) VALUES (?1, 'city', 'foggy')", port);
    exec("INSERT INTO timeline_events (id, book_id, title, description, date, order_index) "
         "VALUES ('e1', ?1, 'Storm', 'big', 'May', 0), ('e2', ?1, 'Wreck', NULL, NULL, 1)",
         book);
    // One row has every column filled and the other leaves its notes and its order NULL, so both
    // forms have to survive.
    exec("INSERT INTO character_event_perspectives (id, character_id, event_id, awareness_level, perspective_notes, "
         "learned_at_order) VALUES ('p1', ?1, 'e1', 'witnessed', 'saw it', 3), ('p2', ?2, 'e2', 'heard', NULL, NULL)",
         ann, bob);
    exec("INSERT INTO tags (id, book_id, name, color) VALUES ('t1', ?1, 'Magic', '#f00'), ('t2', ?1, 'Sea', NULL)",
         book);
    // Ann has both tags and the second tag is on two nodes, so the links must survive as pairs and
    // cannot be rebuilt from one side.
    exec("INSERT INTO node_tags (node_id, tag_id) VALUES (?1, 't1'), (?2, 't2'), (?1, 't2')", ann, port);
    exec("INSERT INTO project_styles (id, book_id, name, prompt, created_at) "
         "VALUES ('s1', ?1, 'Terse', 'Short sentences.', '2026-01-01 10:00:00')",
         book);
    // One card is canon and the other a draft, because the index check near the end looks for the
    // canon one.
    exec("INSERT INTO research_cards (id, project_id, title, query, content, source_urls, status, created_at, "
         "updated_at) VALUES ('c1', ?1, 'Ships', 'q1', 'Brigantines carry two masts.', '[\"https://a.example\"]', "
         "'canon', '2026-01-01 10:00:00', '2026-01-02 10:00:00'), "
         "('c2', ?1, 'Tides', 'q2', 'Neap tides.', '[]', 'draft', '2026-01-03 10:00:00', '2026-01-03 10:00:00')",
         book);

    auto first = ok("export_book_json", {{"bookId", book}}).get<std::string>();
    auto copy = ok("import_book_json", {{"jsonData", first}}).get<std::string>();
    pool->wait_idle();
    auto second = ok("export_book_json", {{"bookId", copy}}).get<std::string>();

    // Ids are replaced by names made from what each row holds, so equal documents mean equal links.
    auto normalise = [](const std::string& text) {
        auto doc = *json::parse(text);
        doc.erase("exported_at");
        std::map<std::string, std::string> alias;
        alias[doc["book"]["id"].get<std::string>()] = "book";
        // Titles are unique among these nodes, so each alias names one row. Two nodes with the
        // same title would share an alias and could hide a swapped link.
        for (auto& n : doc["nodes"])
            alias[n["id"].get<std::string>()] = "node " + n["title"].get<std::string>();
        for (auto& e : doc["timeline_events"])
            alias[e["id"].get<std::string>()] = "event " + e["title"].get<std::string>();
        for (auto& t : doc["tags"])
            alias[t["id"].get<std::string>()] = "tag " + t["name"].get<std::string>();
        // Throws when a link names an id that the document does not define, so a link left on the
        // original's rows fails the test.
        auto rename = [&](json::ordered& value) { value = alias.at(value.get<std::string>()); };
        rename(doc["book"]["id"]);
        // The parent ids are not renamed, because the nodes of this book are all at the top level.
        // A nested node added to this test would need that too.
        for (auto& n : doc["nodes"]) {
            rename(n["id"]);
            rename(n["book_id"]);
            n.erase("updated_at");
        }
        for (const char* list : {"character_profiles", "setting_profiles"})
            for (auto& p : doc[list])
                rename(p["node_id"]);
        for (auto& e : doc["timeline_events"]) {
            rename(e["id"]);
            rename(e["book_id"]);
        }
        for (auto& p : doc["perspectives"]) {
            rename(p["character_id"]);
            rename(p["event_id"]);
        }
        for (auto& t : doc["tags"]) {
            rename(t["id"]);
            rename(t["book_id"]);
        }
        for (auto& link : doc["node_tags"]) {
            rename(link["node_id"]);
            rename(link["tag_id"]);
        }
        // Nothing else in the document refers to a style or a card, so a fixed word is enough in
        // place of the id. The order of these lists is still compared.
        for (auto& style : doc["styles"]) {
            style["id"] = "style";
            rename(style["book_id"]);
        }
        for (auto& card : doc["research_cards"]) {
            card["id"] = "card";
            rename(card["project_id"]);
        }
        return doc;
    };
    auto before = normalise(first);
    EXPECT_EQ(before, normalise(second));
    EXPECT_EQ(before["character_profiles"].size(), 2u);
    EXPECT_EQ(before["character_profiles"][0]["image_data"].size(), 10u);
    EXPECT_EQ(before["perspectives"].size(), 2u);
    EXPECT_EQ(before["perspectives"][0]["learned_at_order"], 3);
    EXPECT_EQ(before["node_tags"].size(), 3u);
    // Creation times of styles are carried over and were compared above, unlike the update times
    // of nodes, which were removed.
    EXPECT_EQ(before["styles"][0]["created_at"], "2026-01-01 10:00:00");
    EXPECT_EQ(before["research_cards"][0]["title"], "Ships");

    // New ids everywhere: the original keeps its own rows and the copy has as many of its own.
    for (const auto& [table, own] :
         std::vector<std::pair<std::string, std::string>>{{"timeline_events", "id IN ('e1', 'e2')"},
                                                          {"tags", "id IN ('t1', 't2')"},
                                                          {"project_styles", "id = 's1'"},
                                                          {"research_cards", "id IN ('c1', 'c2')"},
                                                          {"character_event_perspectives", "id IN ('p1', 'p2')"}}) {
        // Counts the rows with the fixed ids inserted above. With two events here the table must
        // hold four after the import.
        auto originals = count(table + " WHERE " + own);
        // Without this check a table with no rows at all would pass the next one, since twice zero
        // is zero.
        EXPECT_GT(originals, 0) << table;
        EXPECT_EQ(count(table), 2 * originals) << table;
    }
    // The copy's canon card is in the index under its own id, with the copy's book.
    auto canon = column_text("SELECT id FROM research_cards WHERE project_id = ?1 AND status = 'canon'", copy);
    // The copy's card must have an id of its own, or the rows read next could be those of the
    // original.
    ASSERT_NE(canon, "c1");
    auto canon_rows = rows_of(canon);
    ASSERT_EQ(canon_rows.size(), 1u);
    EXPECT_EQ(canon_rows[0].book_id, copy);
    EXPECT_EQ(canon_rows[0].text, "Brigantines carry two masts.");

    // Rows whose links point outside the document are left out; the rest of the document still imports.
    auto stray = document_with(node("n")).substr(0, document_with(node("n")).size() - 1) +
                 R"(,"character_profiles":[{"node_id":"gone"},{"node_id":"n","goals":"g"}],)"
                 R"("timeline_events":[{"id":"e","book_id":"x","title":"E","order_index":0}],)"
                 R"("perspectives":[{"character_id":"n","event_id":"nope","awareness_level":"a"},)"
                 R"({"character_id":"n","event_id":"e","awareness_level":"aware"}],)"
                 R"("node_tags":[{"node_id":"n","tag_id":"none"}]})";
    // One profile names a missing node, one perspective a missing event, and the single tag link a
    // missing tag, so one profile, one perspective and no tag link remain. The event gives a book
    // id other than the document's, yet it is imported under the new book, since the perspective
    // that points at it survives.
    auto lenient = ok("import_book_json", {{"jsonData", stray}}).get<std::string>();
    auto lenient_doc = *json::parse(ok("export_book_json", {{"bookId", lenient}}).get<std::string>());
    ASSERT_EQ(lenient_doc["character_profiles"].size(), 1u);
    EXPECT_EQ(lenient_doc["character_profiles"][0]["goals"], "g");
    ASSERT_EQ(lenient_doc["perspectives"].size(), 1u);
    EXPECT_EQ(lenient_doc["perspectives"][0]["awareness_level"], "aware");
    EXPECT_TRUE(lenient_doc["node_tags"].empty());
}

// Every refused document stores nothing at all.
TEST_F(BookDocument, RefusedDocumentsStoreNothing) {
    // The books are compared with the count taken before. The nodes can be compared with zero,
    // because this test creates none itself.
    auto books_before = count("books");
    struct Case {
        const char* name;
        std::string text;
        std::string message;
    } cases[] = {
        {"not_json", "{nope", "key must be a string at line 1 column 2"},
        {"missing_version", R"({"exported_at":"x","book":{"id":"b","title":"T"},"nodes":[]})",
         "missing field `version` at line 1 column 61"},
        {"duplicate_key", R"({"version":"1","version":"2"})", "duplicate field `version` at line 1 column 15"},
        {"missing_node_status", document_with(R"({"id":"a","book_id":"b","type":"t","title":"t","order_index":0,
            "word_count":0})"),
         "missing field `status`"},
        {"wrong_type", document_with(R"({"id":1})"), "invalid type"},
        {"out_of_range", document_with(R"({"id":"a","book_id":"b","type":"t","title":"t","order_index":2147483648,
            "word_count":0,"status":"s"})"),
         "2147483648"},
        {"duplicate_node_ids", document_with(node("a") + "," + node("a")),
         "Invalid book document: the node id \"a\" appears more than once"},
        {"script_node_type", document_with(R"({"id":"a","book_id":"b","type":"<script>","title":"t","order_index":0,
            "word_count":0,"status":"s"})"),
         R"(Invalid node type. Allowed: ["chapter", "scene", "section", "note", "character", "setting", "folder"])"},
        {"book_node_type", document_with(node("a") + "," + R"({"id":"b2","book_id":"b","type":"book","title":"t",
            "order_index":0,"word_count":0,"status":"s"})"),
         R"(Invalid node type. Allowed: ["chapter", "scene", "section", "note", "character", "setting", "folder"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto message = error("import_book_json", {{"jsonData", c.text}});
        // Looks for the expected text anywhere in the message, since several cases give just the
        // part that matters and not the position after it.
        EXPECT_NE(message.find(c.message), std::string::npos) << c.name << ": " << message;
    }
    EXPECT_EQ(count("books"), books_before);
    EXPECT_EQ(count("nodes"), 0);
}

} // namespace
