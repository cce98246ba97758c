/*
 * Runs the research card operations against a real test database and checks the rows they leave as
 * well as the exact error texts they hand back. Cards are made through the create operation, after
 * which raw SQL rewrites single columns to reach states the operations do not give here, such as
 * old times, NULL sources or a blob where text belongs. Results are then read back through the
 * operations or counted directly in the table.
 */
#include "database/research_cards.hpp"

#include "common/uuid.hpp"
#include "test_db.hpp"

namespace velmora::database::testing {
namespace {

using namespace operations;

class ResearchCardsTest : public TestDb {
protected:
    // Query, text and source list are the same for each card, so tests tell cards apart by title
    // or by the returned id.
    std::string add_card(const std::string& book, const std::string& title = "Card") {
        return value(create_research_card(conn, book, title, "q", "text", R"(["https://a.example/"])"));
    }
};

TEST_F(ResearchCardsTest, ListIsNewestFirstWithMissingSourcesAsEmptyList) {
    auto book = add_book(), other = add_book("Other");
    auto first = add_card(book, "first");
    auto second = add_card(book, "second");
    auto older = add_card(book, "older");
    auto seeded = add_card(book, "seeded");
    add_card(other);
    EXPECT_TRUE(is_valid_uuid(first));
    // One row serves two checks: it must sort last, and its NULL sources must be read back as an
    // empty list.
    exec("UPDATE research_cards SET created_at = '2000-01-01 00:00:00', source_urls = NULL WHERE id = '" + older + "'");
    // The sample book's card is written with an RFC 3339 time: a minute ago is still older.
    exec("UPDATE research_cards SET created_at = strftime('%Y-%m-%dT%H:%M:%S.5+00:00', 'now', '-1 minute') "
         "WHERE id = '" +
         seeded + "'");
    auto cards = value(get_research_cards(conn, book));
    // Five cards exist, but the one made for the other book must not be listed.
    ASSERT_EQ(cards.size(), 4u);
    // The same second: the later-made card first.
    EXPECT_EQ(cards[0].id, second);
    EXPECT_EQ(cards[1].id, first);
    // As plain text a "T" sorts above a space, so on the same date a bare text comparison would
    // put this card first. Third place shows that the stored forms are compared as times.
    EXPECT_EQ(cards[2].id, seeded);
    EXPECT_EQ(cards[3].id, older);
    EXPECT_EQ(cards[3].source_urls, "[]");
    const auto& card = cards[1];
    EXPECT_EQ(card.project_id, book);
    EXPECT_EQ(card.source_urls, R"(["https://a.example/"])");
    EXPECT_EQ(card.status, "draft");
    EXPECT_EQ(card.created_at, card.updated_at);
    EXPECT_EQ(to_json(card),
              R"({"id":")" + first + R"(","project_id":")" + book +
                  R"(","title":"first","query":"q","content":"text","source_urls":"[\"https://a.example/\"]",)"
                  R"("status":"draft","created_at":")" +
                  card.created_at + R"(","updated_at":")" + card.updated_at + R"("})");
    EXPECT_TRUE(value(get_research_cards(conn, "no book")).empty());
}

TEST_F(ResearchCardsTest, FailuresCarryTheStepAndTheDatabaseText) {
    auto book = add_book();
    auto card = add_card(book);
    // SQLite does not convert a blob stored in a text column, so reading the title as text fails
    // on its type.
    exec("UPDATE research_cards SET title = X'00' WHERE id = '" + card + "'");
    EXPECT_EQ(error_of(get_research_cards(conn, book)),
              "Failed to parse card: Invalid column type Blob at index: 2, name: title");
    EXPECT_EQ(error_of(create_research_card(conn, "no book", "t", "q", "c", "[]")),
              "Failed to create research card: FOREIGN KEY constraint failed");
    EXPECT_EQ(error_of(get_research_card_state(conn, "no card")), "Card not found: Query returned no rows");
    // The title is still a blob here, yet the error names the content: the state lookup does not
    // trip over the title.
    exec("UPDATE research_cards SET content = X'00' WHERE id = '" + card + "'");
    EXPECT_EQ(error_of(get_research_card_state(conn, card)),
              "Card not found: Invalid column type Blob at index: 1, name: content");
    // Has to come last, since no later step can use a card again.
    exec("DROP TABLE research_cards");
    EXPECT_EQ(error_of(get_research_cards(conn, book)), "Failed to prepare statement: no such table: research_cards");
    EXPECT_EQ(error_of(get_research_card_state(conn, card)), "Failed to query card: no such table: research_cards");
    EXPECT_EQ(error_of(update_research_card(conn, card, "t", "c")),
              "Failed to update research card: no such table: research_cards");
    EXPECT_EQ(error_of(delete_research_card(conn, card)),
              "Failed to delete research card: no such table: research_cards");
    EXPECT_EQ(error_of(update_research_card_status(conn, card, "canon")),
              "Failed to update status: no such table: research_cards");
}

TEST_F(ResearchCardsTest, EditsStatusAndDeletionTouchOnlyTheirCard) {
    auto book = add_book();
    auto card = add_card(book), other = add_card(book, "other");
    // Moves the time far back, so that an edit within the same second still shows as a newer time.
    exec("UPDATE research_cards SET updated_at = '2000-01-01 00:00:00'");
    ok(update_research_card(conn, card, "New", "new text"));
    // Editing an unknown id succeeds and changes nothing, while the status update below reports
    // with false that no card matched.
    ok(update_research_card(conn, "no card", "t", "c"));
    EXPECT_EQ(count("SELECT count(*) FROM research_cards WHERE title = 'New' AND content = 'new text' AND "
                    "query = 'q' AND status = 'draft' AND updated_at > '2000-01-01 00:00:00'"),
              1);
    EXPECT_TRUE(value(update_research_card_status(conn, card, "canon")));
    EXPECT_FALSE(value(update_research_card_status(conn, "no card", "canon")));
    auto state = value(get_research_card_state(conn, card));
    EXPECT_EQ(state.status, "canon");
    EXPECT_EQ(state.content, "new text");
    EXPECT_EQ(state.project_id, book);
    EXPECT_TRUE(value(is_canon_research_card(conn, card)));
    EXPECT_FALSE(value(is_canon_research_card(conn, other)));

    // Deletion returns the status the card had, so the second call, finding no row, gives no value
    // instead of an error.
    EXPECT_EQ(value(delete_research_card(conn, card)), "canon");
    EXPECT_EQ(value(delete_research_card(conn, card)), std::nullopt);
    EXPECT_EQ(count("SELECT count(*) FROM research_cards"), 1);
    EXPECT_FALSE(value(is_canon_research_card(conn, card)));
}

} // namespace
} // namespace velmora::database::testing
