/*
 * Drives update_node_content through the command layer and reads back the node and its index rows.
 * A save cleans the markup, stores it with a word count, then replaces that node's rows with one
 * per chunk of its text. Storing comes first, so an indexing failure returns an error while the
 * new text stays. Most tests go through the fixture's helpers; the last two pick a sequence number
 * by hand or queue many calls on the dispatcher, to check that the latest call wins whatever order
 * the saves run in.
 */
#include "fixture.hpp"

#include "manuscript/commands.hpp"

#include <thread>

using namespace velmora;
using velmora::testing::ManuscriptTest;

namespace {

using NodeContent = ManuscriptTest;

// The number is taken modulo 10 so that each word is six characters with its space. That makes the
// length exactly count * 6: words(750) is 4,500 characters and words(500) is 3,000, which the
// chunk counts below rely on.
std::string words(std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i)
        text += "word" + std::to_string(i % 10) + " ";
    return text;
}

TEST_F(NodeContent, StoresSanitisedContentWithItsWordCount) {
    auto book = new_book();
    auto id = new_node(book, "chapter", "C");
    // A word here is a run of text between spaces or tags. The script's three words go with the
    // script, and "&amp;" standing between spaces counts as one, which gives 3 for the last case.
    struct {
        std::string content;
        std::string stored;
        int words;
    } cases[] = {
        {"<p>Two words</p><script>one two three</script>", "<p>Two words</p>", 2},
        // Markup neither adds words nor glues them together.
        {"<p>one</p><p>two</p>", "<p>one</p><p>two</p>", 2},
        {"<p></p>", "<p></p>", 0},
        {"", "", 0},
        {"Tom &amp; Jerry", "Tom &amp; Jerry", 3},
    };
    for (const auto& c : cases) {
        // An edit after the last summary must show as newer than it, or the chapter is never summarised again.
        exec("UPDATE nodes SET updated_at = '2000-01-01 00:00:00', last_summarized_at = '2000-01-01 00:00:01' "
             "WHERE id = ?1",
             id);
        EXPECT_TRUE(ok("update_node_content", {{"nodeId", id}, {"content", c.content}}).is_null());
        auto node = ok("get_node", {{"nodeId", id}});
        EXPECT_EQ(node["content"], c.stored) << c.content;
        EXPECT_EQ(node["word_count"], c.words) << c.content;
        // Comparing as strings works because this timestamp format has fixed width and runs from
        // year to second. The row began one second behind last_summarized_at, so this passes only
        // if the save itself moved updated_at.
        EXPECT_GT(node["updated_at"].get<std::string>(), node["last_summarized_at"].get<std::string>()) << c.content;
        EXPECT_EQ(node["status"], "draft");
    }
}

TEST_F(NodeContent, ReplacesTheNodesRowsWithOnePerChunk) {
    auto book = new_book();
    auto id = new_node(book, "chapter", "C");
    // A second node in the same book shows that rows are replaced by node and not by book.
    auto other = new_node(book, "chapter", "D");
    ok("update_node_content", {{"nodeId", other}, {"content", "<p>kept</p>"}});

    // 4,500 characters of text make three chunks of at most 2,000 with 200 overlapping.
    std::string text = words(750);
    ASSERT_EQ(text.size(), 4500u);
    // Saving the same text twice would leave six rows if the first save's rows were not removed.
    for (int save = 0; save < 2; ++save)
        ok("update_node_content", {{"nodeId", id}, {"content", "<p>" + text + "</p>"}});
    auto rows = rows_of(id);
    // Each chunk starts about 1,800 characters after the one before, so they begin near 0, 1,800
    // and 3,600, and the third reaches the end at 4,500.
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(rows[i].chunk_index, i);
        EXPECT_EQ(rows[i].book_id, book);
        EXPECT_TRUE(rows[i].active);
    }
    EXPECT_EQ(rows[0].text.substr(0, 6), "word0 ");

    // Text is indexed as written between the tags: references are not decoded.
    ok("update_node_content", {{"nodeId", id}, {"content", "<p>Salt &amp; pepper</p>"}});
    rows = rows_of(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "Salt &amp; pepper");

    // Nothing outside tags: the old rows go and none come.
    ok("update_node_content", {{"nodeId", id}, {"content", "<p></p>"}});
    EXPECT_TRUE(rows_of(id).empty());
    EXPECT_EQ(rows_of(other).size(), 1u);
}

TEST_F(NodeContent, FailuresAfterTheStoreKeepTheContent) {
    auto book = new_book();
    auto id = new_node(book, "chapter", "C");
    ok("update_node_content", {{"nodeId", id}, {"content", "<p>old text</p>"}});

    // A well-formed id that is not in the table and a malformed id give the same error, so callers
    // cannot tell them apart by the message.
    EXPECT_EQ(error("update_node_content", {{"nodeId", new_uuid_v4()}, {"content", "<p>x</p>"}}), "Node not found");
    EXPECT_EQ(error("update_node_content", {{"nodeId", "not-a-uuid"}, {"content", "<p>x</p>"}}), "Node not found");

    // The embedder fails after the content is stored. The row for "old text" must be gone as well,
    // or a search would still find words the node no longer contains.
    embedder->set_failure("model broke");
    EXPECT_EQ(error("update_node_content", {{"nodeId", id}, {"content", "<p>new text</p>"}}), "model broke");
    EXPECT_EQ(ok("get_node", {{"nodeId", id}})["content"], "<p>new text</p>");
    EXPECT_TRUE(rows_of(id).empty());
    // Without this reset the next save would stop at "model broke" and never reach the book id
    // check.
    embedder->set_failure(std::nullopt);

    // A node whose book id is not a UUID: the rows cannot be added, the content is saved.
    exec("PRAGMA foreign_keys = OFF");
    // Foreign keys are off just around this update, because ' ' is the id of no book.
    exec("UPDATE nodes SET book_id = ' ' WHERE id = ?1", id);
    exec("PRAGMA foreign_keys = ON");
    EXPECT_EQ(error("update_node_content", {{"nodeId", id}, {"content", "<p>third</p>"}}),
              "Validation Error: book_id cannot be empty");
    EXPECT_EQ(ok("get_node", {{"nodeId", id}})["content"], "<p>third</p>");
}

// A save that was dispatched earlier but reaches the node after a later one is dropped: the later
// text stays stored and indexed.
TEST_F(NodeContent, AnOvertakenSaveIsSkipped) {
    auto book = new_book();
    auto id = new_node(book, "chapter", "C");
    // Calls the registered handler directly instead of through the dispatcher, so that the test
    // can choose the sequence number that decides which save is newer.
    auto run = [&](std::uint64_t sequence, const std::string& content) {
        app::Args args("update_node_content", {{"nodeId", id}, {"content", content}});
        app::CommandContext ctx{args, services.get(), sequence};
        return (*registry->find("update_node_content"))(ctx);
    };
    ASSERT_TRUE(run(1000, "<p>newer</p>"));
    auto stale = run(999, "<p>older</p>");
    ASSERT_TRUE(stale);
    // The skipped save reports success with the same "null" as an applied one, so the caller sees
    // no error for text that was overtaken.
    EXPECT_EQ(*stale, "null");
    EXPECT_EQ(ok("get_node", {{"nodeId", id}})["content"], "<p>newer</p>");
    auto rows = rows_of(id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "newer");
}

TEST_F(NodeContent, ConcurrentSavesOfOneNodeEndWithTheLastCallsTextAndOneSetOfRows) {
    auto book = new_book();
    auto id = new_node(book, "chapter", "C");
    auto other = new_node(book, "chapter", "D");
    // Even numbers go to one node and odd ones to the other, so the last save is 22 for the first
    // node and 23 for the second.
    constexpr int saves = 24;
    std::vector<std::future<velmora::testing::Answer>> answers;
    for (int i = 0; i < saves; ++i) {
        // The callback shares ownership of the promise, which keeps it alive after this loop pass
        // has ended.
        auto promise = std::make_shared<std::promise<velmora::testing::Answer>>();
        answers.push_back(promise->get_future());
        // Long texts make several chunks, so interleaved index updates would show as extra rows.
        json::ordered args = {{"nodeId", i % 2 ? other : id},
                              {"content", "<p>v" + std::to_string(i) + " " + words(500) + "</p>"}};
        // One thread dispatches the calls in loop order, and that order defines which save is the
        // last, however the workers overlap.
        dispatcher.dispatch(app::CommandCall{"update_node_content", args.dump(), false, app::Caller::MainPage,
                                             [promise](velmora::Result<std::string> answered) {
                                                 auto [ok, json] = velmora::app::wire_answer(std::move(answered));
                                                 promise->set_value({ok, std::move(json)});
                                             }});
    }
    // get() blocks until the call has answered, so the checks below start after all 24 saves are
    // done.
    for (auto& answer : answers)
        EXPECT_TRUE(answer.get().ok);
    EXPECT_EQ(ok("get_node", {{"nodeId", id}})["content"].get<std::string>().substr(0, 7), "<p>v22 ");
    EXPECT_EQ(ok("get_node", {{"nodeId", other}})["content"].get<std::string>().substr(0, 7), "<p>v23 ");
    for (const auto& node : {id, other}) {
        auto rows = rows_of(node);
        // "v22 " and 3,000 characters of words make 3,004, which fits in two chunks: one from 0
        // and one from about 1,800.
        ASSERT_EQ(rows.size(), 2u) << node;
        EXPECT_EQ(rows[0].text.substr(0, 4), node == id ? "v22 " : "v23 ");
    }
}

} // namespace
