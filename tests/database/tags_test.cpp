/*
 * Exercises creating and listing the tags of a book, replacing the tags on a node, and turning
 * setting types into tags. Results are mostly read back through names_on, which keeps the order of
 * get_tags_for_node, so expected lists are written by name whatever order the tags were set in.
 * Refused and repeated calls are followed by a second look at the stored rows, to show that they
 * changed nothing.
 */
#include "database/tags.hpp"

#include "test_db.hpp"

namespace velmora::database::testing {
namespace {

using namespace operations;

class TagsTest : public TestDb {
protected:
    std::string book = add_book();
    std::string node = add_node(book, std::nullopt, 0);

    std::string tag(const std::string& name, const std::string& in_book) {
        return value(create_tag(conn, in_book, name, std::nullopt));
    }
    std::vector<std::string> names_on(const std::string& node_id) {
        std::vector<std::string> out;
        for (auto& t : value(get_tags_for_node(conn, node_id)))
            out.push_back(t.name);
        return out;
    }
};

TEST_F(TagsTest, ListsAreByNameInByteOrder) {
    // Byte order puts capitals before small letters: Z is 0x5A and a is 0x61, so Zebra precedes
    // apple, while an order that ignores case would swap them.
    auto zebra = value(create_tag(conn, book, "Zebra", std::string("#fff")));
    auto apple = tag("apple", book);
    tag("other", add_book());
    auto tags = value(get_tags(conn, book));
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0], (Tag{zebra, book, "Zebra", "#fff"}));
    EXPECT_EQ(tags[1], (Tag{apple, book, "apple", std::nullopt}));
    EXPECT_EQ(error_of(create_tag(conn, "no-book", "x", std::nullopt)), "FOREIGN KEY constraint failed");
}

TEST_F(TagsTest, SetReplacesTheTagsAndListsThemByName) {
    auto a = tag("a", book), b = tag("b", book), c = tag("c", book);
    // Passed as c, a and read back as a, c, so the order of the argument is not kept.
    ok(set_node_tags(conn, node, {c, a}));
    EXPECT_EQ(names_on(node), (std::vector<std::string>{"a", "c"}));
    ok(set_node_tags(conn, node, {b}));
    EXPECT_EQ(names_on(node), (std::vector<std::string>{"b"}));
    // An empty list is valid input and clears the node.
    ok(set_node_tags(conn, node, {}));
    EXPECT_TRUE(names_on(node).empty());
}

TEST_F(TagsTest, AFailedSetKeepsTheFormerTags) {
    auto a = tag("a", book), b = tag("b", book);
    auto foreign = tag("foreign", add_book());
    ok(set_node_tags(conn, node, {a}));
    struct Case {
        std::string node;
        std::vector<std::string> tags;
        std::string message;
    };
    // The first tag in each list is valid and the second one fails. A set that deleted or inserted
    // rows without undoing them would lose a or leave b behind, which the names_on check in the
    // loop would show.
    const Case cases[] = {
        {node, {b, b}, "UNIQUE constraint failed: node_tags.node_id, node_tags.tag_id"},
        {node, {b, "no-such-tag"}, "FOREIGN KEY constraint failed"},
        {node, {b, foreign}, "Validation Error: the tag belongs to another book"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of(set_node_tags(conn, c.node, c.tags)), c.message);
        EXPECT_EQ(names_on(node), (std::vector<std::string>{"a"})) << c.message;
    }
    EXPECT_EQ(error_of(set_node_tags(conn, "no-such-node", {a})), "FOREIGN KEY constraint failed");
    // Counts the whole table, so a link stored under the unknown node id would show up too; the
    // one row is tag a on node.
    EXPECT_EQ(count("SELECT COUNT(*) FROM node_tags"), 1);
}

TEST_F(TagsTest, MigrationTurnsSettingTypesIntoTags) {
    // Inserts a setting node with its profile. A missing type becomes SQL NULL while an empty
    // string stays an empty string, and the migration treats the two differently. The type is
    // pasted into the SQL, so it must not contain a single quote.
    auto setting = [&](const char* title, OptText type, const std::string& in_book) {
        auto id = add_node(in_book, std::nullopt, 0, title, "setting");
        exec("INSERT INTO setting_profiles (node_id, setting_type) VALUES ('" + id + "', " +
             (type ? "'" + *type + "'" : std::string("NULL")) + ")");
        return id;
    };
    auto keep1 = setting("Keep", std::string("castle"), book);
    auto keep2 = setting("Tower", std::string("castle"), book);
    // Differs from castle in case alone and must get a tag of its own.
    auto upper = setting("Fort", std::string("Castle"), book);
    auto blank = setting("Void", std::string(""), book);
    auto woods = setting("Woods", std::string("forest"), book);
    auto untyped = setting("Nowhere", std::nullopt, book);
    // Exists before the migration, which must link this tag instead of creating a second castle;
    // the id comparison on keep2 proves it.
    auto existing = tag("castle", book);
    tag("forest", add_book()); // another book's tag of that name is not used
    // Gives keep1 a tag beforehand, to show that the migration adds to a node's tags and does not
    // replace them.
    ok(set_node_tags(conn, keep1, {tag("old", book)}));

    ok(migrate_setting_types_to_tags(conn, book));
    EXPECT_EQ(names_on(keep1), (std::vector<std::string>{"castle", "old"}));
    EXPECT_EQ(names_on(keep2), (std::vector<std::string>{"castle"}));
    EXPECT_EQ(value(get_tags_for_node(conn, keep2)).at(0).id, existing);
    EXPECT_EQ(names_on(upper), (std::vector<std::string>{"Castle"}));
    EXPECT_EQ(names_on(blank), (std::vector<std::string>{""}));
    EXPECT_EQ(names_on(woods), (std::vector<std::string>{"forest"}));
    EXPECT_TRUE(names_on(untyped).empty());
    EXPECT_EQ(value(get_tags(conn, book)).size(), 5u); // castle, old, Castle, "", forest

    // A second run must find its tags and links in place and add neither, so both table totals
    // stay the same.
    auto tags = count("SELECT COUNT(*) FROM tags"), links = count("SELECT COUNT(*) FROM node_tags");
    ok(migrate_setting_types_to_tags(conn, book));
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), tags);
    EXPECT_EQ(count("SELECT COUNT(*) FROM node_tags"), links);

    // A book without typed settings is left as it is.
    auto plain = add_book();
    setting("Plain", std::nullopt, plain);
    ok(migrate_setting_types_to_tags(conn, plain));
    EXPECT_TRUE(value(get_tags(conn, plain)).empty());
}

} // namespace
} // namespace velmora::database::testing
