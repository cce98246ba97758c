/*
 * Checks tags, the tags set on a node, and project styles through their commands. Each test
 * changes data with one command and reads the list back with another, so the order of the lists is
 * checked along with their contents. Setting a node's tags replaces the whole set in one step, and
 * a failure must leave the earlier set in place. Creating a tag or style for an unknown book is
 * refused by the database's foreign keys.
 */
#include "fixture.hpp"

#include <map>

using namespace velmora;
using velmora::testing::ManuscriptTest;

namespace {

using TagStyleCommands = ManuscriptTest;

// Keeps the order and the duplicates of the list, so a comparison with the result checks sorting
// as well.
std::vector<std::string> names(const json::ordered& list) {
    std::vector<std::string> out;
    for (const auto& item : list)
        out.push_back(item["name"]);
    return out;
}

TEST_F(TagStyleCommands, TagsSortByteWiseAndEditsRewriteBothFields) {
    auto book = new_book();
    std::map<std::string, std::string> ids;
    for (const char* name : {"Zeta", "alpha", "Beta"})
        ids[name] = ok("create_tag", {{"bookId", book}, {"name", name}, {"color", "#3B82F6"}}).get<std::string>();
    // Names need not be unique within a book: a second "Zeta" is accepted, this time without a
    // color.
    ok("create_tag", {{"bookId", book}, {"name", "Zeta"}});
    // Capital letters come before small ones in byte order, so "Zeta" precedes "alpha".
    EXPECT_EQ(names(ok("get_tags", {{"bookId", book}})), (std::vector<std::string>{"Beta", "Zeta", "Zeta", "alpha"}));

    // An edit writes the color too, and leaving it out clears it: the tag had "#3B82F6" and ends
    // with null. "Gamma" sorts before "Zeta", so the tag is still at index 0.
    ok("update_tag", {{"id", ids["Beta"]}, {"name", "Gamma"}});
    auto tags = ok("get_tags", {{"bookId", book}});
    EXPECT_EQ(tags[0].dump(),
              R"({"id":")" + ids["Beta"] + R"(","book_id":")" + book + R"(","name":"Gamma","color":null})");
    EXPECT_EQ(error("create_tag", {{"bookId", new_uuid_v4()}, {"name", "x"}}), "FOREIGN KEY constraint failed");
}

TEST_F(TagStyleCommands, SettingANodesTagsIsAllOrNothing) {
    auto book = new_book();
    auto node = new_node(book, "chapter", "C");
    auto tag = [&](const std::string& name, const std::string& in_book) {
        return ok("create_tag", {{"bookId", in_book}, {"name", name}}).get<std::string>();
    };
    auto a = tag("A", book), b = tag("B", book), c = tag("C", book);
    auto foreign = tag("F", new_book("Other"));
    // The node starts with C alone, and that is the set every failing call below must leave
    // behind.
    ok("set_node_tags", {{"nodeId", node}, {"tagIds", {c}}});

    // Each list begins with the valid tag a, so writing tags one by one without a rollback would
    // lose C or leave A on the node.
    struct {
        std::vector<std::string> ids;
        std::string error_start;
    } failing[] = {
        {{a, new_uuid_v4(), b}, "FOREIGN KEY constraint failed"},
        {{a, a}, "UNIQUE constraint failed"},
        {{a, foreign}, "Validation Error: the tag belongs to another book"},
    };
    for (const auto& f : failing) {
        auto answer = call("set_node_tags", {{"nodeId", node}, {"tagIds", f.ids}});
        ASSERT_FALSE(answer.ok);
        // Only the start is compared, because SQLite adds the columns concerned to its UNIQUE
        // message.
        EXPECT_EQ(answer.error().substr(0, f.error_start.size()), f.error_start);
        EXPECT_EQ(names(ok("get_tags_for_node", {{"nodeId", node}})), (std::vector<std::string>{"C"}));
    }

    // The new set replaces C instead of adding to it. The tags go in as b, a and come back sorted
    // by name.
    ok("set_node_tags", {{"nodeId", node}, {"tagIds", {b, a}}});
    EXPECT_EQ(names(ok("get_tags_for_node", {{"nodeId", node}})), (std::vector<std::string>{"A", "B"}));
    // Deleting a tag also takes it off the nodes that carry it.
    ok("delete_tag", {{"id", a}});
    EXPECT_EQ(names(ok("get_tags_for_node", {{"nodeId", node}})), (std::vector<std::string>{"B"}));
    // The empty array is spelled out because empty braces would become null in the JSON arguments.
    ok("set_node_tags", {{"nodeId", node}, {"tagIds", json::ordered::array()}});
    EXPECT_TRUE(ok("get_tags_for_node", {{"nodeId", node}}).empty());
}

TEST_F(TagStyleCommands, StylesNewestFirst) {
    auto book = new_book();
    auto old_id = ok("create_project_style", {{"bookId", book}, {"name", "Old"}, {"prompt", "oil"}}).get<std::string>();
    // An old timestamp decides the order even when both styles are created within the same second.
    exec("UPDATE project_styles SET created_at = '2020-01-01 00:00:00' WHERE id = ?1", old_id);
    auto new_id = ok("create_project_style", {{"bookId", book}, {"name", "New"}, {"prompt", "ink"}}).get<std::string>();
    auto styles = ok("get_project_styles", {{"bookId", book}});
    EXPECT_EQ(names(styles), (std::vector<std::string>{"New", "Old"}));
    EXPECT_EQ(styles[1].dump(), R"({"id":")" + old_id + R"(","book_id":")" + book +
                                    R"(","name":"Old","prompt":"oil","created_at":"2020-01-01 00:00:00"})");
    ok("delete_project_style", {{"id", new_id}});
    ok("delete_project_style", {{"id", new_id}});
    EXPECT_EQ(names(ok("get_project_styles", {{"bookId", book}})), (std::vector<std::string>{"Old"}));
    EXPECT_EQ(error("create_project_style", {{"bookId", new_uuid_v4()}, {"name", "x"}, {"prompt", "y"}}),
              "FOREIGN KEY constraint failed");
}

} // namespace
