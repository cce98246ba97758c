// What the author meets when the program starts: the book it opens and the sample book's index.
#include "restart_fixture.hpp"

#include <regex>

using namespace velmora;

namespace {

using StartTest = velmora::testing::RestartTest;

std::vector<std::string> book_ids(const json::ordered& books) {
    std::vector<std::string> ids;
    for (const auto& book : books)
        ids.push_back(book.at("id").get<std::string>());
    return ids;
}

// The page opens the first book of the list, so the list's order decides which book a start opens. The
// sample book of an older version keeps its time in RFC 3339 form, every later write stores SQLite's.
TEST_F(StartTest, ARestartOpensTheBookChangedLastWhateverTheFormOfItsTime) {
    std::string sample, mine;
    {
        auto run = start();
        run->backend->index_repair().wait();
        auto books = run->call("get_books", json::ordered::object()).value();
        ASSERT_EQ(books.size(), 1u);
        sample = books[0].at("id").get<std::string>();
        mine = run->ok("create_book", {{"title", "Mine"}});
        auto chapter =
            run->ok("create_node", {{"bookId", mine}, {"type", "chapter"}, {"title", "One"}, {"orderIndex", 0}});
        run->ok("update_node_content", {{"nodeId", chapter}, {"content", "<p>My own words.</p>"}});
    }
    struct Case {
        const char* sample_time;
        const char* mine_time;
        bool mine_first;
    } cases[] = {
        {"2026-12-18T09:57:36.512+00:00", "2026-12-18 10:08:20", true},
        {"2026-12-18T09:57:36+00:00", "2026-12-18 09:57:37", true},
        {"2026-12-18T10:30:00+00:00", "2026-12-18 10:08:20", false},
        {"2026-12-18 10:30:00", "2026-12-18 10:08:20", false},
    };
    for (const auto& c : cases) {
        {
            auto run = start();
            run->exec("UPDATE books SET updated_at = ?1 WHERE id = ?2", c.sample_time, sample);
            run->exec("UPDATE books SET updated_at = ?1 WHERE id = ?2", c.mine_time, mine);
        }
        auto run = start();
        auto expected = c.mine_first ? std::vector{mine, sample} : std::vector{sample, mine};
        EXPECT_EQ(book_ids(run->call("get_books", json::ordered::object()).value()), expected)
            << c.sample_time << " / " << c.mine_time;
    }
}

// A newcomer's first search finds the sample book's words, each word of its own even where a paragraph
// ends and the next begins.
TEST_F(StartTest, TheSampleBookIsIndexedOnAFreshDataDirectory) {
    auto run = start();
    EXPECT_EQ(run->backend->index_repair().wait().nodes_rebuilt, 2);
    auto sample = run->call("get_books", json::ordered::object()).value().at(0).at("id").get<std::string>();
    auto hits = run->call("search_context", {{"bookId", sample}, {"query", "ozone"}}).value();
    ASSERT_FALSE(hits.empty());
    EXPECT_NE(hits[0].get<std::string>().find("The shop smelled of ozone and stale tea."), std::string::npos);
    std::string indexed;
    for (const auto& row : rows(sample))
        indexed += row.second;
    EXPECT_TRUE(std::regex_search(indexed, std::regex(R"(workbench\.\s+On the table)"))) << indexed;
    EXPECT_EQ(run->count("SELECT count(*) FROM index_pending"), 0);
}

} // namespace
