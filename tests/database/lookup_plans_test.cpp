// The lookups the commands make often, by a book, node, conversation or event, each reach their rows
// through an index: no statement they run scans a whole table. The statements are taken from the
// operations themselves as they run, so a changed query is checked as it is.
#include "database/conversations.hpp"
#include "database/nodes.hpp"
#include "database/research_cards.hpp"
#include "database/snapshots.hpp"
#include "database/story_context.hpp"
#include "database/styles.hpp"
#include "database/tags.hpp"
#include "database/timeline.hpp"
#include "test_db.hpp"

#include <sqlite3.h>

#include <functional>

namespace velmora::database::testing {
namespace {

using namespace operations;

class LookupPlans : public TestDb {
protected:
    // The text of every statement the operation runs (statements of foreign-key actions and triggers
    // are left out: SQLite reports them as comments).
    std::vector<std::string> statements_of(const std::function<void()>& operation) {
        std::vector<std::string> seen;
        sqlite3_trace_v2(
            conn.handle(), SQLITE_TRACE_STMT,
            [](unsigned, void* context, void*, void* text) {
                std::string sql = static_cast<const char*>(text);
                if (!sql.starts_with("--"))
                    static_cast<std::vector<std::string>*>(context)->push_back(std::move(sql));
                return 0;
            },
            &seen);
        operation();
        sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
        return seen;
    }

    // The plan lines of a statement that read a whole table ("SCAN t"; "SCAN t USING INDEX" walks the
    // whole index).
    std::vector<std::string> scans_in(const std::string& sql) {
        std::vector<std::string> scans;
        auto plan =
            value(conn.query<std::string>("EXPLAIN QUERY PLAN " + sql, [](const Row& row) { return row.text(3); }));
        for (auto& detail : plan)
            if (detail.starts_with("SCAN "))
                scans.push_back(detail);
        return scans;
    }
};

TEST_F(LookupPlans, FrequentLookupsSearchAnIndex) {
    const std::pair<const char*, std::function<void()>> lookups[] = {
        {"a character chat's messages",
         [&] {
             value(get_conversation_messages(conn, "c"));
             value(get_recent_conversation_messages(conn, "c", 10));
         }},
        {"a book chat's messages",
         [&] {
             value(get_book_conversation_messages(conn, "c"));
             value(get_recent_book_conversation_messages(conn, "c", 10));
         }},
        {"a book's and a character's conversations",
         [&] {
             value(get_book_conversations(conn, "b"));
             value(get_character_conversations(conn, "n"));
         }},
        {"an event's characters and a character's events",
         [&] {
             value(get_event_characters(conn, "e"));
             value(get_character_timeline(conn, "n"));
         }},
        {"a book's styles", [&] { value(get_project_styles(conn, "b")); }},
        {"a book's tags and a node's",
         [&] {
             value(get_tags(conn, "b"));
             value(get_tags_for_node(conn, "n"));
         }},
        {"a book's timeline, cards and snapshots",
         [&] {
             value(get_timeline_events(conn, "b"));
             value(get_research_cards(conn, "b"));
             value(get_project_snapshots(conn, "b"));
         }},
        {"a book's nodes and story context",
         [&] {
             value(get_nodes(conn, "b"));
             value(get_story_context(conn, "b"));
         }},
    };
    for (const auto& [name, lookup] : lookups) {
        auto statements = statements_of(lookup);
        EXPECT_FALSE(statements.empty()) << name;
        for (const auto& sql : statements)
            EXPECT_EQ(scans_in(sql), std::vector<std::string>{}) << name << ": " << sql;
    }
}

} // namespace
} // namespace velmora::database::testing
