/*
 * Checks the sample project and default settings that are written into an empty database. The
 * seeding functions are run again and again on the same connection, since their main rule is that
 * existing rows stop them: a book stops the sample, a settings row stops the defaults. The tests
 * compare the sample's rows in full, then their times and index marks, then what happens with a
 * user's own rows or a failure half way. Editing the sample texts means updating the sizes and
 * word counts expected here.
 */
#include "database/seed.hpp"

#include "test_db.hpp"

#include <regex>

namespace velmora::database::testing {
namespace {

using namespace seed;

class SeedTest : public TestDb {
protected:
    std::vector<std::string> texts(const char* sql) {
        return value(conn.query<std::string>(sql, [](const Row& row) { return row.text(0); }));
    }
    // Returns void because ASSERT_TRUE needs that; a failure leaves this method, not the test that
    // called it.
    void seed_both() {
        ASSERT_TRUE(seed_onboarding_project(conn));
        ASSERT_TRUE(seed_default_settings(conn));
    }
};

// The fields stand in the order of the query's columns, because the row is built from them by
// position.
struct SeededNode {
    std::string type, title, parent, content;
    std::int32_t order_index, word_count;
    std::string status;
};

TEST_F(SeedTest, FreshDatabaseGetsExactlyTheSampleOnceAndNothingElse) {
    seed_both();
    // The second run must add nothing, so the row counts below also prove that seeding can be
    // repeated.
    seed_both();

    auto book_id = texts("SELECT id FROM books");
    ASSERT_EQ(book_id.size(), 1u);
    struct BookRow {
        std::string title, author, description, pitch, genre, theme, type, pov, tense;
        // The language is expected to be NULL, which a text read would refuse, so only its
        // nullness is taken.
        bool language_null;
    };
    auto book =
        conn.query_one<BookRow>("SELECT title, author, description, elevator_pitch, genre, theme, "
                                "project_type, point_of_view, tense, language FROM books",
                                [](const Row& r) -> Result<BookRow> {
                                    // TRY returns early with the error, which is why the lambda
                                    // spells out a Result type. A NULL in one of the text columns
                                    // thus fails the whole read.
                                    return BookRow{TRY(r.text(0)), TRY(r.text(1)), TRY(r.text(2)), TRY(r.text(3)),
                                                   TRY(r.text(4)), TRY(r.text(5)), TRY(r.text(6)), TRY(r.text(7)),
                                                   TRY(r.text(8)), r.is_null(9)};
                                })
            .value();
    EXPECT_EQ(book.title, "The Clockwork Heart");
    EXPECT_EQ(book.author, "You");
    EXPECT_EQ(book.description, "A steampunk mystery involving a stopped heart and a city of gears.");
    EXPECT_EQ(book.pitch, "In a city where everyone is powered by clockwork, a detective must solve the murder of a "
                          "man whose heart stopped ticking.");
    EXPECT_EQ(book.genre, "Steampunk Mystery");
    EXPECT_EQ(book.theme, "Man vs Machine");
    EXPECT_EQ(book.type, "fiction");
    EXPECT_EQ(book.pov, "Third Person");
    EXPECT_EQ(book.tense, "Past");
    EXPECT_TRUE(book.language_null);

    // In insertion order.
    auto nodes = conn.query<SeededNode>(
                         "SELECT type, title, COALESCE(parent_id, ''), content, order_index, word_count, "
                         "status FROM nodes WHERE book_id = ?1 AND summary IS NULL AND "
                         "chapter_notes IS NULL AND point_of_view IS NULL AND tense IS NULL AND "
                         "last_summarized_at IS NULL ORDER BY rowid",
                         [](const Row& r) -> Result<SeededNode> {
                             return SeededNode{TRY(r.text(0)), TRY(r.text(1)), TRY(r.text(2)), TRY(r.text(3)),
                                               TRY(r.i32(4)),  TRY(r.i32(5)),  TRY(r.text(6))};
                         },
                         book_id[0])
                     .value();
    // The query's conditions are part of the check: a node with a summary, notes, point of view,
    // tense or summary time would drop out and leave fewer than three.
    ASSERT_EQ(nodes.size(), 3u);
    auto folder_id = texts("SELECT id FROM nodes WHERE type = 'folder'");
    ASSERT_EQ(folder_id.size(), 1u);
    EXPECT_EQ(nodes[0].title, "Act 1: The Discovery");
    // The query turns a NULL parent into empty text, so this means the folder is at the top level.
    EXPECT_EQ(nodes[0].parent, "");
    EXPECT_EQ(nodes[0].content, "");
    EXPECT_EQ(nodes[0].status, "active");
    EXPECT_EQ(nodes[0].word_count, 0);
    // Stored word counts predate the texts: a first save recounts them (78 and 98).
    const std::tuple<const char*, std::int32_t, std::int32_t, std::int32_t, std::size_t, const char*> scenes[] = {
        {"The Shop", 0, 68, 78, 463, "<p>The shop smelled of ozone and stale tea."},
        {"The Device", 1, 96, 98, 580,
         "<p>The device hummed with a low vibration that rattled the tools on the table."},
    };
    for (std::size_t i = 0; i < 2; ++i) {
        // Scene 0 is compared with node 1, since the folder was inserted first and takes node 0.
        const auto& [title, order_index, words, counted_words, bytes, opening] = scenes[i];
        const auto& node = nodes[i + 1];
        EXPECT_EQ(node.type, "scene");
        EXPECT_EQ(node.title, title);
        EXPECT_EQ(node.parent, folder_id[0]);
        EXPECT_EQ(node.order_index, order_index);
        EXPECT_EQ(node.word_count, words);
        EXPECT_EQ(node.status, "draft");
        // Counts bytes, so a character outside ASCII adds more than one.
        EXPECT_EQ(node.content.size(), bytes);
        EXPECT_EQ(operations::count_words(node.content), counted_words);
        // A search that may only match at position 0, in other words a test of how the text
        // begins.
        EXPECT_EQ(node.content.rfind(opening, 0), 0u) << node.content;
        EXPECT_EQ(node.content.substr(node.content.size() - 4), "</p>");
    }

    // Here length counts characters, not bytes as in the scene sizes above.
    EXPECT_EQ(count("SELECT COUNT(*) FROM research_cards WHERE title = 'Clockwork Mechanisms of the 19th Century' "
                    "AND query = 'clockwork history mechanics' AND source_urls = '[]' AND status = 'canon' "
                    "AND length(content) = 289 AND content LIKE 'Clockwork technology in this era relies heavily on "
                    "mainsprings and escapements.%'"),
              1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM research_cards"), 1);

    // The settings are compared as stored text, so the key order and the lack of spaces matter
    // too.
    EXPECT_EQ(texts("SELECT provider_type || ' ' || config FROM llm_settings"),
              (std::vector<std::string>{R"(cloud {"model":"velmora-auto","type":"Cloud"})"}));
    for (const char* table : {"provider_configs", "character_profiles", "setting_profiles", "timeline_events", "tags",
                              "node_tags", "project_styles", "book_covers", "project_snapshots"})
        EXPECT_EQ(count("SELECT COUNT(*) FROM " + std::string(table)), 0) << table;
}

// One time text in every sample row, in the database's own form, so lists ordered by time place the
// sample by its real time; its scenes wait for the index as a saved scene would.
TEST_F(SeedTest, SampleRowsShareOneTimeOfTheDatabasesFormAndWaitForTheIndex) {
    seed_both();
    auto times = texts("SELECT created_at FROM books UNION SELECT updated_at FROM books UNION "
                       "SELECT created_at FROM nodes UNION SELECT updated_at FROM nodes UNION "
                       "SELECT created_at FROM research_cards UNION SELECT updated_at FROM research_cards");
    // UNION drops duplicates, so a single row means that all six columns hold the same time in
    // every sample row.
    ASSERT_EQ(times.size(), 1u);
    // The whole text has to match, so a "T" separator, a fraction or a zone offset would fail.
    EXPECT_TRUE(std::regex_match(times[0], std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << times[0];
    // The settings come from a separate call that may run in a later second, so only the form of
    // their time is checked.
    auto settings_time = texts("SELECT updated_at FROM llm_settings");
    EXPECT_TRUE(std::regex_match(settings_time.at(0), std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")));
    // The folder is absent from the list: only the two scenes are marked for indexing.
    EXPECT_EQ(texts("SELECT n.title FROM index_pending p JOIN nodes n ON n.id = p.node_id ORDER BY n.title"),
              (std::vector<std::string>{"The Device", "The Shop"}));
}

TEST_F(SeedTest, SeedsOnlyIntoEmptyTables) {
    // One row in each table is enough to hold back its seed, whatever the row contains.
    ASSERT_TRUE(conn.run("INSERT INTO books (id, title) VALUES ('mine', 'My book')"));
    ASSERT_TRUE(conn.run("INSERT INTO llm_settings (id, provider_type, config) VALUES (1, 'ollama', '{}')"));
    seed_both();
    EXPECT_EQ(texts("SELECT id FROM books"), std::vector<std::string>{"mine"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 0);
    EXPECT_EQ(texts("SELECT provider_type FROM llm_settings"), std::vector<std::string>{"ollama"});

    // Every book deleted: the sample comes back with new ids, the chosen provider stays.
    ASSERT_TRUE(conn.run("DELETE FROM books"));
    // Now books is empty while the settings are not, which shows that each seed looks at its own
    // table.
    seed_both();
    EXPECT_EQ(texts("SELECT title FROM books"), std::vector<std::string>{"The Clockwork Heart"});
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 3);
    EXPECT_EQ(texts("SELECT provider_type FROM llm_settings"), std::vector<std::string>{"ollama"});
}

// No transaction: the rows before a failure stay, and the book they leave keeps later starts from
// seeding a second sample.
TEST_F(SeedTest, FailurePartWayKeepsEarlierRows) {
    // ABORT undoes just the failing statement. The card comes after the book and the nodes, so one
    // book and three nodes are already in place. Being temporary, the trigger exists only on this
    // connection.
    ASSERT_TRUE(conn.execute("CREATE TEMP TRIGGER refuse_cards BEFORE INSERT ON research_cards "
                             "BEGIN SELECT RAISE(ABORT, 'card refused'); END"));
    auto seeded = seed_onboarding_project(conn);
    ASSERT_FALSE(seeded);
    EXPECT_EQ(seeded.error().message, "card refused");
    EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM nodes"), 3);

    ASSERT_TRUE(conn.execute("DROP TRIGGER refuse_cards"));
    // Succeeds without adding the missing card: the book alone decides, and a partial sample is
    // not completed.
    ASSERT_TRUE(seed_onboarding_project(conn));
    EXPECT_EQ(count("SELECT COUNT(*) FROM books"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM research_cards"), 0);
}

} // namespace
} // namespace velmora::database::testing
