/*
 * Exercises the tree of nodes inside a book: creating, listing, searching, saving content, moving,
 * deleting, and repairing stored trees that break the rules. Each node has a parent, or none at
 * the top level, and an order_index among its siblings; moves must keep both consistent or change
 * nothing. Most tests build a small tree, run one operation and compare the positions by title.
 * States the operations refuse to create are planted with raw SQL, and triggers make a chosen
 * statement fail so that the undo can be seen.
 */
#include "database/nodes.hpp"

#include "test_db.hpp"

#include <sqlite3.h>

#include <map>

namespace velmora::database::testing {
namespace {

using namespace operations;

class NodesTest : public TestDb {
protected:
    // Made while the fixture is constructed, and each test gets a fixture of its own, so every
    // test starts with one book that has no nodes.
    std::string book = add_book();

    // order_index of each node, keyed by title.
    std::map<std::string, std::int32_t> positions() { return positions(book); }
    // Nodes that share a title would overwrite each other in the map, so tests that use it give
    // each node its own title.
    std::map<std::string, std::int32_t> positions(const std::string& of_book) {
        std::map<std::string, std::int32_t> out;
        for (auto& node : value(get_nodes(conn, of_book)))
            out[node.title] = node.order_index;
        return out;
    }
    // The lookup is dereferenced without a check, so the id must belong to a stored node.
    OptText parent_of(const std::string& id) { return value(get_node(conn, id))->parent_id; }
};

TEST_F(NodesTest, CreateStoresDraftWithZeroWordsWhateverTheContent) {
    auto id = value(create_node(conn, book, std::nullopt, "chapter", "One", 3, "sum", "notes",
                                std::string("<p>three words here</p>")));
    auto node = value(get_node(conn, id));
    ASSERT_TRUE(node);
    // Creating a node does not count its words: three are given here and 0 is stored. The count is
    // written when content is saved through update_node_content.
    EXPECT_EQ(node->word_count, 0);
    EXPECT_EQ(node->status, "draft");
    EXPECT_EQ(node->parent_id, std::nullopt);
    EXPECT_EQ(node->order_index, 3);
    EXPECT_EQ(node->summary, "sum");
    EXPECT_EQ(node->chapter_notes, "notes");
    EXPECT_EQ(node->content, "<p>three words here</p>");
    EXPECT_TRUE(node->updated_at);

    EXPECT_EQ(value(get_node(conn, "missing")), std::nullopt);
    EXPECT_TRUE(value(get_nodes(conn, add_book())).empty());
    EXPECT_EQ(error_of(create_node(conn, "no-book", std::nullopt, "chapter", "X", 0, {}, {}, {})),
              "FOREIGN KEY constraint failed");
}

TEST_F(NodesTest, ReadRulesForStoredValues) {
    auto id = add_node(book, std::nullopt, 0, "A");
    // Notes that are not text read as absent instead of failing the book.
    exec("UPDATE nodes SET chapter_notes = X'01' WHERE id = '" + id + "'");
    EXPECT_EQ(value(get_nodes(conn, book)).at(0).chapter_notes, std::nullopt);

    // A NULL status breaks the record and fails the whole list.
    add_node(book, std::nullopt, 1, "B");
    // This hits node A, whose notes are still a blob: those alone were tolerated above, so the
    // failure now comes from the status.
    exec("UPDATE nodes SET status = NULL WHERE id = '" + id + "'");
    EXPECT_EQ(error_of(get_nodes(conn, book)), "Invalid column type Null at index: 8, name: status");
}

TEST_F(NodesTest, ListsAreByOrderIndexAcrossParentsAndTypes) {
    auto chapter = add_node(book, std::nullopt, 2, "Chapter");
    add_node(book, chapter, 0, "Scene", "scene");
    add_node(book, std::nullopt, 1, "Hero", "character");
    add_node(book, std::nullopt, 3, "Twin made first");
    add_node(book, std::nullopt, 3, "Twin made second");
    add_node(add_book(), std::nullopt, 0, "Elsewhere");
    auto nodes = value(get_nodes(conn, book));
    // Only order_index decides, not the tree: the scene at 0 comes before its own chapter at 2.
    // The two nodes at 3 keep the order in which they were made, and the other book's node is left
    // out.
    ASSERT_EQ(nodes.size(), 5u);
    EXPECT_EQ(nodes[0].title, "Scene");
    EXPECT_EQ(nodes[1].title, "Hero");
    EXPECT_EQ(nodes[2].title, "Chapter");
    EXPECT_EQ(nodes[3].title, "Twin made first");
    EXPECT_EQ(nodes[4].title, "Twin made second");
    auto characters = value(get_nodes_by_type(conn, book, "character"));
    ASSERT_EQ(characters.size(), 1u);
    EXPECT_EQ(characters[0].title, "Hero");
}

TEST_F(NodesTest, SearchMatchesTitleOrHtmlWithLikeRules) {
    // Adds a node and, when content is given, stores it by a save, so the search meets it as an
    // edited node would hold it.
    auto with = [&](const char* title, OptText content) {
        auto id = add_node(book, std::nullopt, 0, title);
        if (content)
            EXPECT_TRUE(value(update_node_content(conn, id, *content)));
    };
    with("abc", std::nullopt);
    with("Price", std::string("<p>100 percent</p>"));
    with("Styled", std::string("<span>x</span>"));
    with("Zoë", std::string("ÉCOLE"));
    add_node(add_book(), std::nullopt, 0, "abc elsewhere");

    struct Case {
        const char* query;
        std::vector<std::string> titles;
    };
    const Case cases[] = {
        {"", {"abc", "Price", "Styled", "Zoë"}}, // "%%" matches every node of the book
        {"a_c", {"abc"}},                        // _ is any one character
        {"100%", {"Price"}},                     // % is any run
        {"ABC", {"abc"}},                        // ASCII letters ignore case
        {"école", {}},                           // other letters do not
        {"span", {"Styled"}},                    // the markup is searched too
        {"price", {"Price"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> titles;
        for (auto& node : value(search_nodes(conn, book, c.query)))
            titles.push_back(node.title);
        // Every node here has index 0 and the order of matches is not under test, so both sides
        // are sorted before they are compared.
        std::sort(titles.begin(), titles.end());
        auto expected = c.titles;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(titles, expected) << "query: " << c.query;
    }
}

// Punctuation is not white space, so "x," is one word, and a "<" standing alone between spaces
// counts as a word of its own: "a < b" gives 3.
TEST(CountWords, BlockTagsPartWordsInlineTagsJoinThemAndOnlyUnicodeWhiteSpaceSplits) {
    struct Case {
        const char* html;
        std::int32_t words;
    };
    const Case cases[] = {
        {"", 0},
        {" \t\n\r\f\v", 0},
        {"<p></p>", 0},
        {"<p>a</p><p>b</p>", 2}, // block boundaries part words
        {"<h1>T</h1><ul><li>a</li><li>b</li></ul><blockquote>c</blockquote>", 4},
        {"<P>a</P><DIV\tclass=x>b</DIV>", 2},
        {"<p><em>x</em>, <strong>y</strong>z</p>", 2}, // inline tags join: "x," and "yz"
        {"a<span>b</span>c", 1},
        {"a<param>b", 1}, // a name that starts like a block's ("p") is not one
        {"a<br/>b<hr>c", 3},
        {"<p>two words</p>", 2},
        {"<span class=\"x\" id=\"y\">word</span>", 1}, // attributes are markup, not words
        {"a<br>b", 2},
        {"a < b", 3},                                // a "<" without a closing ">" is text
        {"x\xC2\xA0y\xE3\x80\x80z", 3},              // no-break space, ideographic space
        {"x\xE2\x80\x83y\xE2\x80\xA8z\xC2\x85w", 4}, // em space, line separator, next line
        {"x\xE2\x80\x8By", 1},                       // zero-width space is not white space
        {"caf\xC3\xA9 na\xC3\xAFve", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(count_words(c.html), c.words) << c.html;
}

TEST_F(NodesTest, ContentSaveStoresTheWordCountAndTheUpdateTime) {
    auto id = add_node(book, std::nullopt, 0);
    // An old time and a status other than the default are planted, so the checks below can show
    // that a save renews the first and leaves the second alone.
    exec("UPDATE nodes SET updated_at = '2000-01-01 00:00:00', status = 'final' WHERE id = '" + id + "'");
    EXPECT_TRUE(value(update_node_content(conn, id, "<p>one</p><p>two three</p>")));
    auto node = value(get_node(conn, id));
    EXPECT_EQ(node->content, "<p>one</p><p>two three</p>");
    // The boundary between the paragraphs has to part words: with the tags merely removed, the
    // text would be "onetwo three" and the count 2.
    EXPECT_EQ(node->word_count, 3);
    EXPECT_NE(node->updated_at, "2000-01-01 00:00:00");
    EXPECT_EQ(node->status, "final");
    // An unknown id gives a successful result holding false, not an error.
    EXPECT_FALSE(value(update_node_content(conn, "missing", "x")));
}

// Moves among siblings 0..3 (A B C D) under one parent, and across to a second parent (E F).
TEST_F(NodesTest, MovesShiftTheSiblings) {
    struct Case {
        const char* name;
        const char* node;
        bool to_second_parent;
        std::int32_t index;
        std::map<std::string, std::int32_t> expected;
    };
    // Moving B from 1 to 3 pulls C and D down by one; moving D from 3 to 1 pushes B and C up.
    // Moving B across closes its gap (C to 1, D to 2) and opens one at the target (E to 1, F to
    // 2). The index is stored as given, without clamping: A lands on 10, and C on -1, where A and
    // B are pushed up and D, already past C's old place, stays at 3.
    const Case cases[] = {
        {"down", "B", false, 3, {{"A", 0}, {"B", 3}, {"C", 1}, {"D", 2}, {"E", 0}, {"F", 1}}},
        {"up", "D", false, 1, {{"A", 0}, {"B", 2}, {"C", 3}, {"D", 1}, {"E", 0}, {"F", 1}}},
        {"across", "B", true, 0, {{"A", 0}, {"B", 0}, {"C", 1}, {"D", 2}, {"E", 1}, {"F", 2}}},
        {"past the end", "A", false, 10, {{"A", 10}, {"B", 0}, {"C", 1}, {"D", 2}, {"E", 0}, {"F", 1}}},
        {"negative", "C", false, -1, {{"A", 1}, {"B", 2}, {"C", -1}, {"D", 3}, {"E", 0}, {"F", 1}}},
    };
    for (const auto& c : cases) {
        // The cases share one book, so the tree is cleared and built again; each starts from the
        // same positions, with new ids.
        exec("DELETE FROM nodes");
        auto first = add_node(book, std::nullopt, 0, "P1");
        auto second = add_node(book, std::nullopt, 1, "P2");
        std::map<std::string, std::string> ids;
        int i = 0;
        for (const char* title : {"A", "B", "C", "D"})
            ids[title] = add_node(book, first, i++, title);
        i = 0;
        for (const char* title : {"E", "F"})
            ids[title] = add_node(book, second, i++, title);

        auto target = c.to_second_parent ? second : first;
        ok(update_node_order(conn, ids[c.node], target, c.index));
        auto got = positions();
        // The two parents are siblings in a group of their own, which a move among their children
        // must not shift. They are then taken out so that the map holds just the children.
        EXPECT_EQ(got["P1"], 0);
        EXPECT_EQ(got["P2"], 1);
        got.erase("P1");
        got.erase("P2");
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(parent_of(ids[c.node]), target) << c.name;
    }
}

TEST_F(NodesTest, MoveToTheTopLevelAndBack) {
    auto chapter = add_node(book, std::nullopt, 0, "Chapter");
    add_node(book, std::nullopt, 1, "Other");
    auto scene = add_node(book, chapter, 0, "Scene");
    ok(update_node_order(conn, scene, std::nullopt, 1));
    EXPECT_EQ(parent_of(scene), std::nullopt);
    // Scene takes index 1 at the top level and pushes Other from 1 to 2; the move back closes that
    // gap and Other returns to 1.
    EXPECT_EQ(positions(), (std::map<std::string, std::int32_t>{{"Chapter", 0}, {"Other", 2}, {"Scene", 1}}));
    ok(update_node_order(conn, scene, chapter, 0));
    EXPECT_EQ(positions(), (std::map<std::string, std::int32_t>{{"Chapter", 0}, {"Other", 1}, {"Scene", 0}}));
}

TEST_F(NodesTest, MoveToTheSamePlaceWritesNothing) {
    auto a = add_node(book, std::nullopt, 0, "A");
    add_node(book, std::nullopt, 1, "B");
    // SQLite counts every row changed over the connection's life, so an equal count proves that no
    // row was written, not even with the values it already had.
    auto before = sqlite3_total_changes64(conn.handle());
    ok(update_node_order(conn, a, std::nullopt, 0));
    EXPECT_EQ(sqlite3_total_changes64(conn.handle()), before);
}

TEST_F(NodesTest, RefusedMovesChangeNothing) {
    // The tree is Chapter with the children Scene and Sibling, and Note under Scene. The cases try
    // a node itself, its child and its grandchild as the new parent.
    auto chapter = add_node(book, std::nullopt, 0, "Chapter");
    auto scene = add_node(book, chapter, 0, "Scene");
    auto note = add_node(book, scene, 0, "Note");
    auto sibling = add_node(book, chapter, 1, "Sibling");
    auto foreign = add_node(add_book(), std::nullopt, 0, "Foreign");
    const std::string cycle = "Validation Error: a node cannot be moved into itself or its descendants";
    struct Case {
        std::string node, parent, message;
    };
    const Case cases[] = {
        {chapter, chapter, cycle},
        {chapter, scene, cycle},
        {chapter, note, cycle},
        {scene, note, cycle},
        {scene, foreign, "Validation Error: the new parent belongs to another book"},
    };
    auto before = value(get_nodes(conn, book));
    for (const auto& c : cases) {
        auto result = update_node_order(conn, c.node, c.parent, 0);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
        EXPECT_EQ(result.error().code, ErrorCode::Validation);
    }
    // Whole records are compared, so a refused move may not touch the update times either.
    EXPECT_EQ(value(get_nodes(conn, book)), before);
    // A sibling's subtree is fine.
    ok(update_node_order(conn, note, sibling, 0));
    // A node that does not exist is reported differently from a bad parent, and here it is an
    // error, unlike in a content save or a delete.
    EXPECT_EQ(error_of(update_node_order(conn, "missing", std::nullopt, 0)), "Query returned no rows");
}

TEST_F(NodesTest, ParentsMustBeNodesOfTheSameBook) {
    const std::string missing = "Validation Error: the parent node does not exist in this book";
    auto chapter = add_node(book, std::nullopt, 0, "Chapter");
    auto scene = add_node(book, chapter, 0, "Scene");
    auto gone = add_node(book, std::nullopt, 1, "Gone");
    ok(delete_node(conn, gone));
    auto foreign = add_node(add_book(), std::nullopt, 0, "Foreign");
    auto before = value(get_nodes(conn, book));
    // Three ways for a parent to be wrong: an id that never existed, one whose node was deleted,
    // and a node that exists but in another book.
    for (const auto& parent : {std::string("never-stored"), gone, foreign}) {
        EXPECT_EQ(error_of(create_node(conn, book, parent, "scene", "S", 0, {}, {}, {})), missing) << parent;
        if (parent != foreign) // a node of another book keeps its own message on a move
            EXPECT_EQ(error_of(update_node_order(conn, scene, parent, 0)), missing) << parent;
    }
    EXPECT_EQ(value(get_nodes(conn, book)), before);
}

TEST_F(NodesTest, ShiftsNeverLeaveThirtyTwoBits) {
    auto top = add_node(book, std::nullopt, INT32_MAX, "Top");
    auto mover = add_node(book, std::nullopt, 0, "Mover");
    auto parent = add_node(book, std::nullopt, 1, "Parent");
    add_node(book, parent, INT32_MAX, "Last child");
    auto child = add_node(book, parent, 0, "Child");
    auto before = positions();
    // Each move would push a sibling at the largest index one further.
    EXPECT_EQ(error_of(update_node_order(conn, child, std::nullopt, 5)), "Order index out of range");
    EXPECT_EQ(error_of(update_node_order(conn, mover, parent, 0)), "Order index out of range");
    // The refusal covers the whole move: the gap the node would have left behind must not have
    // been closed.
    EXPECT_EQ(positions(), before);
    EXPECT_EQ(parent_of(child), parent);
    // Moves that shift nothing past the edge go through, and the book stays readable.
    ok(update_node_order(conn, top, std::nullopt, 0));
    // Child goes from 0 to the largest index, so Last child steps down by one instead of up, and
    // nothing leaves the range. Before that, Top's move to 0 pushed only Mover and Parent, to 1
    // and 2.
    ok(update_node_order(conn, child, parent, INT32_MAX));
    EXPECT_EQ(positions()["Top"], 0);
    EXPECT_EQ(positions()["Child"], INT32_MAX);
    EXPECT_EQ(positions()["Last child"], INT32_MAX - 1);
}

TEST_F(NodesTest, SiblingsPastThirtyTwoBitsAreRenumberedInTheirOrder) {
    auto act = add_node(book, std::nullopt, 0, "Act");
    add_node(book, act, 7, "First");
    auto second = add_node(book, act, INT32_MAX, "Second");
    auto third = add_node(book, act, INT32_MAX, "Third");
    add_node(book, std::nullopt, 9, "Untouched");
    // A broken group at the top level of another book, beside one of the same book that is whole.
    auto other = add_book();
    auto top_broken = add_node(other, std::nullopt, 5, "Top broken");
    add_node(other, std::nullopt, 3, "Top first");
    auto other_act = add_node(other, std::nullopt, 4, "Other act");
    add_node(other, other_act, 8, "Whole child");
    // What older versions left behind: shifted past the edge, after which the book could not be read.
    exec("UPDATE nodes SET order_index = 2147483648 WHERE id = '" + second + "'");
    exec("UPDATE nodes SET order_index = 4294967296 WHERE id = '" + third + "'");
    exec("UPDATE nodes SET order_index = -2147483649 WHERE id = '" + top_broken + "'");
    // An index that does not fit in 32 bits fails the whole list, so positions() cannot be used
    // until the repair has run.
    EXPECT_FALSE(get_nodes(conn, book).has_value());
    // Two groups hold a bad index: the three children of Act and the three top-level nodes of the
    // other book, six nodes in all. Good members are renumbered with the bad ones, since the
    // group's order has to be kept.
    EXPECT_EQ(value(renumber_out_of_range_siblings(conn)), 6);
    auto other_got = positions(other);
    // The stored order was -2147483649, 3, 4, so the node with the negative index comes first and
    // gets 0.
    EXPECT_EQ(other_got["Top broken"], 0);
    EXPECT_EQ(other_got["Top first"], 1);
    EXPECT_EQ(other_got["Other act"], 2);
    // A group with no bad index keeps its gaps: this child stays at 8, as Untouched stays at 9 in
    // the first book.
    EXPECT_EQ(other_got["Whole child"], 8);
    auto got = positions();
    EXPECT_EQ(got["First"], 0);
    EXPECT_EQ(got["Second"], 1);
    EXPECT_EQ(got["Third"], 2);
    EXPECT_EQ(got["Act"], 0);
    EXPECT_EQ(got["Untouched"], 9);
    // A second run finds nothing to do, so the repair can be repeated without disturbing
    // positions.
    EXPECT_EQ(value(renumber_out_of_range_siblings(conn)), 0);
}

TEST_F(NodesTest, OrphansMoveToTheTopLevelOfTheirBook) {
    auto chapter = add_node(book, std::nullopt, 0, "Chapter");
    auto kept = add_node(book, chapter, 0, "Kept");
    auto orphan = add_node(book, chapter, 4, "Orphan");
    auto other = add_book();
    auto foreign_child = add_node(other, std::nullopt, 0, "Foreign child");
    // Left by older versions: a parent that vanished, and a parent in another book.
    exec("UPDATE nodes SET parent_id = 'vanished' WHERE id = '" + orphan + "'");
    exec("UPDATE nodes SET parent_id = '" + chapter + "' WHERE id = '" + foreign_child + "'");
    EXPECT_EQ(value(detach_orphans(conn)), 2);
    EXPECT_EQ(parent_of(orphan), std::nullopt);
    EXPECT_EQ(parent_of(foreign_child), std::nullopt);
    EXPECT_EQ(parent_of(kept), chapter);
    // Detaching changes the parent but not the index: the orphan keeps 4 at the top level, where
    // no other node is shifted to make room.
    EXPECT_EQ(positions()["Orphan"], 4);
    EXPECT_EQ(value(detach_orphans(conn)), 0);
}

TEST_F(NodesTest, AFailedMoveIsUndoneWhole) {
    auto a = add_node(book, std::nullopt, 0, "A");
    add_node(book, std::nullopt, 1, "B");
    auto parent = add_node(book, std::nullopt, 2, "P");
    add_node(book, parent, 0, "C");
    // The final placement fails after both sibling shifts have run.
    exec("CREATE TRIGGER stop_move BEFORE UPDATE OF parent_id ON nodes WHEN NEW.id = '" + a +
         "' BEGIN SELECT RAISE(ABORT, 'disk full'); END");
    auto before = positions();
    EXPECT_EQ(error_of(update_node_order(conn, a, parent, 0)), "disk full");
    // Without the undo the shifts would show: B at 0 and P at 1 from the closed gap, and C at 1
    // from the opened one.
    EXPECT_EQ(positions(), before);
    EXPECT_EQ(parent_of(a), std::nullopt);
}

TEST_F(NodesTest, DeleteTakesTheSubtreeDeepestFirst) {
    add_node(book, std::nullopt, 0, "Before");
    auto chapter = add_node(book, std::nullopt, 1, "Chapter");
    add_node(book, std::nullopt, 2, "After");
    auto scene1 = add_node(book, chapter, 0, "Scene 1");
    auto scene2 = add_node(book, chapter, 1, "Scene 2");
    auto note = add_node(book, scene2, 0, "Note");

    auto order = value(get_subtree_ids(conn, chapter));
    ASSERT_EQ(order.size(), 4u);
    // Each node comes after everything below it, so the root is last and deleting in this order
    // never removes a parent before its children.
    EXPECT_EQ(order.back(), chapter);
    // An id that is missing gets the position past the end, so the comparisons below also fail
    // when a descendant was not listed.
    auto at = [&](const std::string& id) { return std::find(order.begin(), order.end(), id) - order.begin(); };
    EXPECT_LT(at(note), at(scene2));
    EXPECT_LT(at(scene1), at(chapter));

    ok(delete_node(conn, chapter));
    // Unlike a move, a delete leaves the gap: After stays at 2, and only the order of the
    // remaining siblings counts.
    EXPECT_EQ(positions(), (std::map<std::string, std::int32_t>{{"After", 2}, {"Before", 0}}));
    ok(delete_node(conn, "missing"));
}

TEST_F(NodesTest, DeleteTakesTheNodesRowsAlong) {
    auto hero = add_node(book, std::nullopt, 0, "Hero", "character");
    exec("INSERT INTO character_profiles (node_id) VALUES ('" + hero + "')");
    exec("INSERT INTO timeline_events (id, book_id, title, order_index) VALUES ('e', '" + book + "', 'E', 0)");
    exec("INSERT INTO character_event_perspectives (id, character_id, event_id) VALUES ('p', '" + hero + "', 'e')");
    exec("INSERT INTO tags (id, book_id, name) VALUES ('t', '" + book + "', 'x')");
    exec("INSERT INTO node_tags (node_id, tag_id) VALUES ('" + hero + "', 't')");
    exec("INSERT INTO character_conversations (id, character_id) VALUES ('c', '" + hero + "')");
    exec("INSERT INTO chat_messages (id, conversation_id, role, content) VALUES ('m', 'c', 'user', 'hi')");
    ok(delete_node(conn, hero));
    for (const char* table : {"nodes", "character_profiles", "character_event_perspectives", "node_tags",
                              "character_conversations", "chat_messages"})
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
    // The event and the tag belong to the book and were only linked to the character, so the links
    // go and they stay.
    EXPECT_EQ(count("SELECT COUNT(*) FROM timeline_events"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), 1);
}

TEST_F(NodesTest, AFailedDeleteKeepsTheWholeSubtree) {
    auto chapter = add_node(book, std::nullopt, 0, "Chapter");
    add_node(book, chapter, 0, "Scene 1");
    add_node(book, chapter, 1, "Scene 2");
    // The children go first; the chapter itself then fails.
    exec("CREATE TRIGGER keep BEFORE DELETE ON nodes WHEN OLD.id = '" + chapter +
         "' BEGIN SELECT RAISE(ABORT, 'locked'); END");
    EXPECT_EQ(error_of(delete_node(conn, chapter)), "locked");
    // All three rows remain, so the scenes that had already been deleted were brought back when
    // the chapter failed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 3);
}

TEST_F(NodesTest, WalksEndOnALoopAlreadyStored) {
    auto a = add_node(book, std::nullopt, 0, "A");
    auto b = add_node(book, a, 0, "B");
    auto c = add_node(book, std::nullopt, 1, "C");
    // Written by an older version that let a node move under its own child.
    exec("UPDATE nodes SET parent_id = '" + b + "' WHERE id = '" + a + "'");
    // Checking the new parent walks up from A to B and back to A; it has to stop there and find
    // that C is not on the way.
    ok(update_node_order(conn, c, a, 0));
    // C now lies under A, so this must still be recognised as a cycle even though the stored loop
    // is part of the walk.
    EXPECT_EQ(error_of(update_node_order(conn, a, c, 0)),
              "Validation Error: a node cannot be moved into itself or its descendants");
    auto subtree = value(get_subtree_ids(conn, a));
    // A, B and C are each listed once, although the loop leads back to A.
    EXPECT_EQ(subtree.size(), 3u);
    ok(delete_node(conn, a));
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 0);
}

} // namespace
} // namespace velmora::database::testing
