#include "database/conversations.hpp"

#include "database/init_db.hpp"

#include <gtest/gtest.h>

namespace velmora::database::operations {
namespace {

class ConversationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto opened = init_db(":memory:");
        ASSERT_TRUE(opened) << opened.error().message;
        conn.emplace(std::move(*opened));
        ASSERT_TRUE(db().run("INSERT INTO books (id, title) VALUES ('b1', 'Book')"));
        ASSERT_TRUE(db().run("INSERT INTO nodes (id, book_id, type, title, order_index) "
                             "VALUES ('c1', 'b1', 'character', 'Ada', 0)"));
    }
    Connection& db() { return *conn; }
    std::int64_t count(const char* sql) {
        return db().query_one<std::int64_t>(sql, [](const Row& row) { return row.i64(0); }).value();
    }

    std::optional<Connection> conn;
};

// Rows made within one second share created_at: the lists must still follow insertion order.
TEST_F(ConversationsTest, CharacterChatKeepsOrderWithinOneSecond) {
    auto first = create_conversation(db(), "c1").value();
    auto second = create_conversation(db(), "c1").value();
    auto conversations = get_character_conversations(db(), "c1").value();
    ASSERT_EQ(conversations.size(), 2u);
    EXPECT_EQ(conversations[0].id, second);
    EXPECT_EQ(conversations[1].id, first);
    EXPECT_EQ(conversations[0].character_id, "c1");

    std::vector<std::string> ids;
    for (int round = 0; round < 5; ++round) {
        ids.push_back(add_chat_message(db(), first, "user", "Question " + std::to_string(round)).value());
        ids.push_back(add_chat_message(db(), first, "assistant", "Answer " + std::to_string(round)).value());
    }
    auto messages = get_conversation_messages(db(), first).value();
    ASSERT_EQ(messages.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(messages[i].id, ids[i]);
        EXPECT_EQ(messages[i].role, i % 2 ? "assistant" : "user");
        EXPECT_EQ(messages[i].conversation_id, first);
        EXPECT_FALSE(messages[i].metadata.has_value());
        EXPECT_EQ(messages[i].created_at.size(), 19u) << messages[i].created_at;
    }
    EXPECT_TRUE(get_conversation_messages(db(), second).value().empty());
}

TEST_F(ConversationsTest, EditorChatStoresMetadataOrNull) {
    auto conversation = create_book_conversation(db(), "b1").value();
    auto newer = create_book_conversation(db(), "b1").value();
    auto with = add_book_chat_message(db(), conversation, "user", "Tighten this", R"({"selection":"a \"b\""})");
    auto without = add_book_chat_message(db(), conversation, "assistant", "Done", std::nullopt);
    ASSERT_TRUE(with && without);

    auto messages = get_book_conversation_messages(db(), conversation).value();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, *with);
    EXPECT_EQ(messages[0].metadata, R"({"selection":"a \"b\""})");
    EXPECT_EQ(messages[1].id, *without);
    EXPECT_FALSE(messages[1].metadata.has_value());
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chat_messages WHERE metadata IS NULL"), 1);

    auto conversations = get_book_conversations(db(), "b1").value();
    ASSERT_EQ(conversations.size(), 2u);
    EXPECT_EQ(conversations[0].id, newer);
    EXPECT_EQ(conversations[0].book_id, "b1");
}

TEST_F(ConversationsTest, UnknownOwnersFailAndStoreNothing) {
    struct Case {
        const char* name;
        Result<std::string> result;
    };
    Case cases[] = {
        {"character", create_conversation(db(), "no-such-node")},
        {"book", create_book_conversation(db(), "no-such-book")},
        {"character message", add_chat_message(db(), "no-such-conversation", "user", "hi")},
        {"editor message", add_book_chat_message(db(), "no-such-conversation", "user", "hi", std::nullopt)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.name;
        EXPECT_EQ(c.result.error().message, "FOREIGN KEY constraint failed") << c.name;
    }
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM character_conversations) + (SELECT COUNT(*) FROM chat_messages) + "
                    "(SELECT COUNT(*) FROM book_conversations) + (SELECT COUNT(*) FROM book_chat_messages)"),
              0);
    EXPECT_TRUE(get_character_conversations(db(), "no-such-node").value().empty());
    EXPECT_TRUE(get_book_conversations(db(), "no-such-book").value().empty());
    EXPECT_TRUE(get_book_conversation_messages(db(), "no-such-conversation").value().empty());
}

TEST_F(ConversationsTest, ConversationsGoWithTheirCharacterOrBook) {
    auto character_chat = create_conversation(db(), "c1").value();
    ASSERT_TRUE(add_chat_message(db(), character_chat, "user", "hi"));
    auto editor_chat = create_book_conversation(db(), "b1").value();
    ASSERT_TRUE(add_book_chat_message(db(), editor_chat, "user", "hi", std::nullopt));

    ASSERT_TRUE(db().run("DELETE FROM nodes WHERE id = 'c1'"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM character_conversations"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chat_messages"), 1);

    ASSERT_TRUE(db().run("DELETE FROM books WHERE id = 'b1'"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_conversations"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chat_messages"), 0);
}

TEST_F(ConversationsTest, AMessageOfTheWrongStorageClassFailsTheWholeList) {
    auto conversation = create_conversation(db(), "c1").value();
    ASSERT_TRUE(add_chat_message(db(), conversation, "user", "fine"));
    ASSERT_TRUE(db().run("INSERT INTO chat_messages (id, conversation_id, role, content) VALUES ('m2', ?1, 'user', ?2)",
                         conversation, Bytes{0x01, 0x02}));
    auto messages = get_conversation_messages(db(), conversation);
    ASSERT_FALSE(messages);
    EXPECT_EQ(messages.error().message, "Invalid column type Blob at index: 3, name: content");
}

} // namespace
} // namespace velmora::database::operations
