/*
 * Exercises the commands that create, read, list, move, edit and delete manuscript nodes, using
 * the ManuscriptTest fixture. Each test makes its own book, issues commands by name with JSON
 * arguments, and reads the nodes back through get_node or a listing, so what is checked is the
 * stored state and not just the answer. Direct SQL is used once, to plant an old timestamp. The
 * deletion test also looks at the vector index, where the rows of a removed subtree must be gone.
 */
#include "fixture.hpp"

using namespace velmora;
using velmora::testing::ManuscriptTest;

namespace {

using NodeCommands = ManuscriptTest;

// Type names are matched with their case, so Chapter with a capital gets this message just as an
// unknown type does.
const char* const types_message =
    R"(Invalid node type. Allowed: ["chapter", "scene", "section", "note", "character", "setting"])";

TEST_F(NodeCommands, CreateChecksTitleThenType) {
    auto book = new_book();
    // Each of these characters takes three bytes in UTF-8, so the title is 600 bytes but 200
    // characters long. Its acceptance shows that the limit of 255 counts characters, not bytes.
    std::string japanese;
    for (int i = 0; i < 200; ++i)
        japanese += "語";
    struct {
        std::string type;
        std::string title;
        std::string expected; // stored title, or the error
        bool ok;
    } cases[] = {
        {"chapter", "  \t Spaced \n", "Spaced", true},
        {"scene", std::string(255, 'x'), std::string(255, 'x'), true},
        {"note", japanese, japanese, true},
        {"chapter", std::string(256, 'x'), "Title is too long (max 255 characters)", false},
        {"chapter", " \u3000 ", "Title cannot be empty", false},
        {"Chapter", "T", types_message, false},
        {"folder", "T", types_message, false},
        {"folder", "", "Title cannot be empty", false},
    };
    for (const auto& c : cases) {
        auto answer = call("create_node", {{"bookId", book}, {"type", c.type}, {"title", c.title}, {"orderIndex", 0}});
        // Asserted first because the branches below read either the value or the error of the
        // answer, and each fits only one outcome.
        ASSERT_EQ(answer.ok, c.ok) << c.type << " " << answer.json;
        if (c.ok)
            EXPECT_EQ(ok("get_node", {{"nodeId", answer.value()}})["title"], c.expected);
        else
            EXPECT_EQ(answer.error(), c.expected);
    }
    // The book's existence is enforced by the database, so its constraint message comes through as
    // the error.
    EXPECT_EQ(error("create_node", {{"bookId", new_uuid_v4()}, {"type", "chapter"}, {"title", "T"}, {"orderIndex", 0}}),
              "FOREIGN KEY constraint failed");
    // This is one more than the largest 32-bit signed integer, 2147483647. It is refused while the
    // arguments are read, with no wrapping to a negative index.
    EXPECT_EQ(error("create_node", {{"bookId", book}, {"type", "chapter"}, {"title", "T"}, {"orderIndex", 2147483648}}),
              "invalid args `orderIndex` for command `create_node`: invalid value: integer `2147483648`, expected i32");
    // A number given as a string is refused, not converted.
    EXPECT_FALSE(call("create_node", {{"bookId", book}, {"type", "chapter"}, {"title", "T"}, {"orderIndex", "1"}}).ok);
}

TEST_F(NodeCommands, CreateSanitisesContentAndStoresADraft) {
    auto book = new_book();
    auto id = ok("create_node", {{"bookId", book},
                                 {"type", "chapter"},
                                 {"title", "One"},
                                 {"orderIndex", -1},
                                 {"summary", "s"},
                                 {"chapterNotes", "n"},
                                 {"content", "<p onclick=\"x\">Hi<script>bad()</script></p>"}});
    auto node = ok("get_node", {{"nodeId", id}});
    EXPECT_EQ(node["content"], "<p>Hi</p>");
    // Creation does not count words: the figure stays 0 although the stored content holds the word
    // Hi.
    EXPECT_EQ(node["word_count"], 0);
    EXPECT_EQ(node["status"], "draft");
    // Negative positions are accepted and stored unchanged.
    EXPECT_EQ(node["order_index"], -1);
    EXPECT_EQ(node["summary"], "s");
    EXPECT_EQ(node["chapter_notes"], "n");
    // Reading an unknown node answers null and is not an error; later tests rely on this to tell
    // that a node is gone.
    EXPECT_TRUE(ok("get_node", {{"nodeId", new_uuid_v4()}}).is_null());
}

TEST_F(NodeCommands, ListsByTypeAndSearchesWithLike) {
    auto book = new_book();
    auto a = new_node(book, "chapter", "Walk 500 miles", 1);
    auto b = new_node(book, "scene", "Half 50% off", 0);
    // The title would match the 50% search below, so the expected results also show that searches
    // stay within one book.
    new_node(new_book("Other"), "chapter", "Elsewhere 50%");
    auto ids = [](const json::ordered& nodes) {
        std::vector<std::string> out;
        for (const auto& n : nodes)
            out.push_back(n["id"]);
        return out;
    };
    // Results follow the order index, not the order of creation: b has 0 and a has 1.
    EXPECT_EQ(ids(ok("get_nodes", {{"bookId", book}})), (std::vector<std::string>{b, a}));
    EXPECT_EQ(ids(ok("get_nodes_by_type", {{"bookId", book}, {"nodeType", "chapter"}})), (std::vector<std::string>{a}));
    EXPECT_TRUE(ok("get_nodes_by_type", {{"bookId", book}, {"nodeType", "Chapter"}}).empty());
    // The percent sign in the query acts as a LIKE wildcard, so 50% also finds Walk 500 miles.
    // Were it taken literally, only b would match.
    EXPECT_EQ(ids(ok("search_nodes", {{"bookId", book}, {"query", "50%"}})), (std::vector<std::string>{b, a}));
    // Title search ignores case for these letters, while the type filter above does not. An empty
    // query, next, matches every node of the book.
    EXPECT_EQ(ids(ok("search_nodes", {{"bookId", book}, {"query", "WALK"}})), (std::vector<std::string>{a}));
    EXPECT_EQ(ids(ok("search_nodes", {{"bookId", book}, {"query", ""}})).size(), 2u);
}

TEST_F(NodeCommands, ReorderShiftsSiblingsAndRefusesCycles) {
    auto book = new_book();
    auto n0 = new_node(book, "chapter", "A", 0);
    auto n1 = new_node(book, "chapter", "B", 1);
    auto n2 = new_node(book, "chapter", "C", 2);
    // Moving A from 0 to 2 closes the gap it leaves: B goes from 1 to 0, C from 2 to 1, and A
    // takes 2. Positions therefore stay 0 to 2 without duplicates.
    ok("reorder_nodes", {{"nodeId", n0}, {"newOrderIndex", 2}});
    auto index_of = [&](const std::string& id) { return ok("get_node", {{"nodeId", id}})["order_index"].get<int>(); };
    EXPECT_EQ(index_of(n1), 0);
    EXPECT_EQ(index_of(n2), 1);
    EXPECT_EQ(index_of(n0), 2);

    // The scene sits under B, so moving B beneath it would make B its own ancestor and cut both
    // off from the top level.
    auto child = new_node(book, "scene", "S", 0, n1);
    EXPECT_EQ(error("reorder_nodes", {{"nodeId", n1}, {"newParentId", child}, {"newOrderIndex", 0}}),
              "Validation Error: a node cannot be moved into itself or its descendants");
    auto foreign = new_node(new_book("Other"), "chapter", "F");
    EXPECT_EQ(error("reorder_nodes", {{"nodeId", child}, {"newParentId", foreign}, {"newOrderIndex", 0}}),
              "Validation Error: the new parent belongs to another book");
    EXPECT_EQ(error("reorder_nodes", {{"nodeId", new_uuid_v4()}, {"newOrderIndex", 0}}), "Query returned no rows");
}

TEST_F(NodeCommands, SingleFieldEditsAndTheirTimes) {
    auto book = new_book();
    auto id = new_node(book, "chapter", "T");
    // A date long past makes any touch of updated_at visible, however quickly the edits follow one
    // another.
    exec("UPDATE nodes SET updated_at = '2000-01-01 00:00:00' WHERE id = ?1", id);
    ok("update_node_title", {{"nodeId", id}, {"title", "  New  "}});
    EXPECT_EQ(error("update_node_title", {{"nodeId", id}, {"title", "   "}}), "Title cannot be empty");
    ok("update_node_status", {{"nodeId", id}, {"status", " Final "}});
    ok("update_node_summary", {{"nodeId", id}, {"summary", "sum"}});
    ok("update_node_metadata", {{"nodeId", id}, {"pointOfView", "First Person"}});
    auto node = ok("get_node", {{"nodeId", id}});
    EXPECT_EQ(node["title"], "New");
    // Status is stored with its spaces and capital as given, unlike the title, which is trimmed.
    EXPECT_EQ(node["status"], " Final ");
    EXPECT_EQ(node["summary"], "sum");
    EXPECT_FALSE(node["last_summarized_at"].is_null());
    EXPECT_EQ(node["point_of_view"], "First Person");
    EXPECT_TRUE(node["tense"].is_null());
    // None of the title, status, summary and point of view edits so far, nor the refused title,
    // may move the time.
    EXPECT_EQ(node["updated_at"], "2000-01-01 00:00:00");

    ok("update_node_metadata", {{"nodeId", id}, {"pointOfView", ""}, {"tense", "Past"}});
    ok("update_node_notes", {{"nodeId", id}, {"notes", "remember"}});
    node = ok("get_node", {{"nodeId", id}});
    // An empty string is stored as such and stays distinct from the null of a field that was never
    // set.
    EXPECT_EQ(node["point_of_view"], "");
    EXPECT_EQ(node["tense"], "Past");
    EXPECT_EQ(node["chapter_notes"], "remember");
    // The time has moved after the last two edits together; the check does not tell which of them
    // moved it.
    EXPECT_NE(node["updated_at"], "2000-01-01 00:00:00");

    // One set of arguments serves all three commands, which shows that they ignore names they do
    // not use. An unknown node is no error for them.
    for (const char* name : {"update_node_status", "update_node_summary", "update_node_notes"})
        EXPECT_TRUE(ok(name, {{"nodeId", new_uuid_v4()}, {"status", "x"}, {"summary", "x"}, {"notes", "x"}}).is_null());
}

TEST_F(NodeCommands, DeleteRemovesTheSubtreeAndAllItsVectorRows) {
    auto book = new_book();
    auto chapter = new_node(book, "chapter", "C", 0);
    auto sibling = new_node(book, "chapter", "D", 1);
    // The scene hangs under the chapter and the note under the scene, so the deletion has to reach
    // two levels down.
    auto scene = new_node(book, "scene", "S", 0, chapter);
    auto beat = new_node(book, "note", "N", 0, scene);
    for (const auto& id : {chapter, sibling, scene, beat})
        ok("update_node_content", {{"nodeId", id}, {"content", "<p>text of " + id + "</p>"}});
    // Each text is short enough for one chunk, hence one row per node. This must hold first, or
    // the single row left at the end would prove little.
    ASSERT_EQ(vector_rows().size(), 4u);

    EXPECT_EQ(error("delete_node", {{"nodeId", "nope"}}), "Validation Error: node_id must be a valid UUID");
    ok("delete_node", {{"nodeId", chapter}});
    for (const auto& id : {chapter, scene, beat})
        EXPECT_TRUE(ok("get_node", {{"nodeId", id}}).is_null());
    auto rows = vector_rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].node_id, sibling);
    // Deletion does not renumber the remaining siblings: D keeps position 1 although 0 is now
    // free.
    EXPECT_EQ(ok("get_node", {{"nodeId", sibling}})["order_index"], 1);
    // Deleting a well-formed id that matches no node succeeds, whereas the malformed one above is
    // refused.
    ok("delete_node", {{"nodeId", new_uuid_v4()}});
}

} // namespace
