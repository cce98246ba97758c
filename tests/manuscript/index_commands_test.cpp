/*
 * Drives the indexing and search commands through the ManuscriptTest fixture and checks both their
 * answers and the rows they leave in the vector index. Each test creates books, nodes and
 * character profiles by command, saves text, and then reindexes or searches. Reindexing runs twice
 * in a loop with the same expectations, so rows that pile up or go missing on a repeat are caught.
 * The embedder is made to fail only at the end of a test, because the steps before it need working
 * embeddings.
 */
#include "fixture.hpp"

using namespace velmora;
using velmora::testing::ManuscriptTest;

namespace {

using IndexCommands = ManuscriptTest;

// Keeps the order of the rows, so comparing its result checks the sequence of chunks as well as
// their text.
std::vector<std::string> texts(const std::vector<velmora::testing::VectorRow>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.text);
    return out;
}

// Re-indexing a book rebuilds every kind of row its clearing removes, not only chapters; the answer
// counts the chapters with text.
TEST_F(IndexCommands, ReindexRebuildsEveryKindOfRowAndCountsChapters) {
    auto book = new_book();
    auto other = new_book("Other");
    auto blank = new_node(book, "chapter", "Blank");
    auto empty_paragraph = new_node(book, "chapter", "Empty paragraph");
    auto space = new_node(book, "chapter", "Space");
    auto long_chapter = new_node(book, "chapter", "Long");
    auto scene = new_node(book, "scene", "Scene");
    auto mira = ok("create_character", {{"bookId", book}, {"title", "Mira"}}).get<std::string>();
    auto plain = ok("create_character", {{"bookId", book}, {"title", "Plain"}}).get<std::string>();
    auto elsewhere = new_node(other, "chapter", "Elsewhere");
    // The map is walked in order of node id, not in the order written here, so the expectations
    // must not depend on which node is saved first.
    std::map<std::string, std::string> contents = {
        {blank, " \n "},
        {empty_paragraph, "<p></p>"},
        {space, "<p> </p>"},
        {long_chapter, "<p>" + std::string(2500, 'x') + "</p>"},
        {scene, "<p>scene text</p>"},
        {elsewhere, "<p>other book</p>"},
    };
    for (const auto& [id, content] : contents)
        ok("update_node_content", {{"nodeId", id}, {"content", content}});
    ok("update_character_profile", {{"nodeId", mira}, {"enemies", "The Duke"}});
    // A profile field of blanks alone counts as empty: this character must end up with no row,
    // while the one above gets a row naming just the field that is filled.
    ok("update_character_profile", {{"nodeId", plain}, {"goals", "  "}});
    auto card = new_uuid_v4();
    // The canon card is 600 characters long, so it splits into two chunks, the first of 500. The
    // draft card that follows must not be indexed; it would show up as a ninth row in the total
    // below.
    exec("INSERT INTO research_cards (id, project_id, title, query, content, status) VALUES (?1, ?2, 't', 'q', ?3, "
         "'canon')",
         card, book, std::string(600, 'c'));
    exec("INSERT INTO research_cards (id, project_id, title, query, content, status) VALUES (?1, ?2, 't', 'q', 'x', "
         "'draft')",
         new_uuid_v4(), book);

    for (int run = 0; run < 2; ++run) {
        // The three are the nodes Space, Long and Scene. Blank and Empty paragraph yield no text,
        // and the character and the card get rows without being counted.
        EXPECT_EQ(ok("reindex_project_vectors", {{"bookId", book}}), 3) << run;
        EXPECT_TRUE(rows_of(blank).empty());
        EXPECT_TRUE(rows_of(empty_paragraph).empty());
        // A paragraph holding one space is indexed as it stands, unlike content that is bare
        // whitespace outside any tag.
        EXPECT_EQ(texts(rows_of(space)), std::vector<std::string>{" "});
        auto rows = rows_of(long_chapter);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].chunk_index, 1);
        EXPECT_EQ(texts(rows_of(scene)), std::vector<std::string>{"scene text"});
        EXPECT_EQ(texts(rows_of(mira)), std::vector<std::string>{"Character: Mira\n\nEnemies: The Duke\n\n"});
        EXPECT_TRUE(rows_of(plain).empty());
        rows = rows_of(card);
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].text.size(), 500u);
        EXPECT_EQ(rows[0].book_id, book);
        EXPECT_EQ(rows_of(elsewhere).size(), 1u);
        // The sum is 1 for Space, 2 for Long, 1 for Scene, 1 for Mira, 2 for the canon card and 1
        // for the other book, whose row must survive the clearing of this one.
        EXPECT_EQ(vector_rows().size(), 8u);
    }

    // A well-formed id that matches no book gives a count of zero, whereas a malformed one is
    // refused at the clearing step, as the prefix of the message shows.
    EXPECT_EQ(ok("reindex_project_vectors", {{"bookId", new_uuid_v4()}}), 0);
    EXPECT_EQ(error("reindex_project_vectors", {{"bookId", ""}}),
              "Failed to clear vectors: Validation Error: book_id must be a valid UUID");
    embedder->set_failure("model broke");
    EXPECT_EQ(error("reindex_project_vectors", {{"bookId", book}}), "Embedding error: model broke");
}

// Tom has both saved notes and a profile, so he owns two rows. Rebuilding profiles must replace
// the profile row and leave the one made from his notes alone. The character without a profile is
// not counted, hence 2.
TEST_F(IndexCommands, CharacterNotesAreReplacedNotDoubled) {
    auto book = new_book();
    auto mira = ok("create_character", {{"bookId", book}, {"title", "Mira"}}).get<std::string>();
    auto tom = ok("create_character", {{"bookId", book}, {"title", "Tom"}}).get<std::string>();
    new_node(book, "character", "No profile");
    ok("update_character_profile", {{"nodeId", mira}, {"goals", "crown"}});
    ok("update_character_profile", {{"nodeId", tom}, {"allies", "Mira"}});
    ok("update_node_content", {{"nodeId", tom}, {"content", "<p>Tom's notes</p>"}});
    for (int run = 0; run < 2; ++run)
        EXPECT_EQ(ok("reindex_character_bios", {{"bookId", book}}), 2);
    EXPECT_EQ(texts(rows_of(mira)), std::vector<std::string>{"Character: Mira\n\nGoals: crown\n\n"});
    EXPECT_EQ(texts(rows_of(tom)), (std::vector<std::string>{"Tom's notes", "Character: Tom\n\nAllies: Mira\n\n"}));
    // Here a malformed book id gives zero and no error, which differs from
    // reindex_project_vectors.
    EXPECT_EQ(ok("reindex_character_bios", {{"bookId", "not a book"}}), 0);
    embedder->set_failure("model broke");
    EXPECT_EQ(error("reindex_character_bios", {{"bookId", book}}), "model broke");
}

TEST_F(IndexCommands, SearchesFindTheNearestActiveChunksOfOneBook) {
    auto book = new_book();
    EXPECT_TRUE(ok("search_context", {{"bookId", book}, {"query", "anything"}}).empty());
    const char* passages[] = {"dragons over the harbour", "a quiet tea shop", "the harbour master's dragons",
                              "rain on the roofs",        "market day",       "a letter arrives",
                              "the bridge collapses"};
    for (const char* text : passages)
        ok("update_node_content",
           {{"nodeId", new_node(book, "scene", "S")}, {"content", std::string("<p>") + text + "</p>"}});
    // This passage consists of the query's own words but belongs to another book, so a search that
    // ignored the book would be expected to bring it up among the hits.
    ok("update_node_content",
       {{"nodeId", new_node(new_book("Other"), "scene", "S")}, {"content", "<p>dragons harbour</p>"}});

    auto hits = ok("search_context", {{"bookId", book}, {"query", "dragons harbour"}});
    // search_context takes no limit in this call and returns 5 of the 7 passages. Only the first
    // two hits are pinned, as the others share no word with the query apart from common ones.
    ASSERT_EQ(hits.size(), 5u);
    EXPECT_EQ(hits[0], "dragons over the harbour");
    EXPECT_EQ(hits[1], "the harbour master's dragons");
    EXPECT_EQ(ok("search_vector_store", {{"bookId", book}, {"query", "tea shop"}, {"limit", 3}}).size(), 3u);
    // A limit above the number of passages is accepted and returns the book's 7, not the 8 that
    // exist over both books.
    EXPECT_EQ(ok("search_vector_store", {{"bookId", book}, {"query", "tea shop"}, {"limit", 100}}).size(), 7u);

    // Both values are valid JSON numbers but not valid limits. The 56 characters compared are
    // exactly the length of the expected prefix, which leaves the detail after it free to vary.
    for (const json::ordered& limit : {json::ordered(-1), json::ordered(2.5)}) {
        EXPECT_EQ(error("search_vector_store", {{"bookId", book}, {"query", "q"}, {"limit", limit}}).substr(0, 56),
                  "invalid args `limit` for command `search_vector_store`: ");
    }
    EXPECT_EQ(error("search_context", {{"bookId", "bad"}, {"query", "q"}}),
              "Validation Error: book_id must be a valid UUID");
    embedder->set_failure("model broke");
    EXPECT_EQ(error("search_context", {{"bookId", book}, {"query", "q"}}), "model broke");
}

} // namespace
