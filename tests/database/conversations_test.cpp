/*
 * Exercises the two kinds of chat, one belonging to a character node and one to a book, each with
 * conversations that own messages. Tests create a conversation first and use its id to add
 * messages, then read the lists back to check order, metadata and owners. Others cover unknown
 * owners, deletion from the owner down to the messages, and a row that cannot be read.
 */
#include "database/conversations.hpp"

#include "test_db.hpp"

namespace velmora::database::testing {
namespace {

using namespace operations;

class ConversationsTest : public TestDb {
protected:
    // The character is a node of the book, so each test can attach a character chat to one and an
    // editor chat to the other.
    void SetUp() override {
        book = add_book();
        character = add_node(book, std::nullopt, 0, "Ada", "character");
    }
    std::string book, character;
};

// Rows made within one second share created_at: the lists must still follow insertion order.
TEST_F(ConversationsTest, CharacterChatKeepsOrderWithinOneSecond) {
    auto first = create_conversation(conn, character).value();
    auto second = create_conversation(conn, character).value();
    auto conversations = get_character_conversations(conn, character).value();
    ASSERT_EQ(conversations.size(), 2u);
    // Conversations are listed newest first, whereas the messages further down come oldest first.
    EXPECT_EQ(conversations[0].id, second);
    EXPECT_EQ(conversations[1].id, first);
    EXPECT_EQ(conversations[0].character_id, character);

    std::vector<std::string> ids;
    for (int round = 0; round < 5; ++round) {
        ids.push_back(add_chat_message(conn, first, "user", "Question " + std::to_string(round)).value());
        ids.push_back(add_chat_message(conn, first, "assistant", "Answer " + std::to_string(round)).value());
    }
    auto messages = get_conversation_messages(conn, first).value();
    ASSERT_EQ(messages.size(), ids.size());
    for (std::size_t i = 0; i < ids.size(); ++i) {
        EXPECT_EQ(messages[i].id, ids[i]);
        // Questions and answers were added in turn, so even positions must be the user's; a swap
        // within one second would show here.
        EXPECT_EQ(messages[i].role, i % 2 ? "assistant" : "user");
        EXPECT_EQ(messages[i].conversation_id, first);
        EXPECT_FALSE(messages[i].metadata.has_value());
        // The time has the form "2026-01-01 08:00:00": 10 characters of date, a space and 8 of
        // time, with no fraction or zone.
        EXPECT_EQ(messages[i].created_at.size(), 19u) << messages[i].created_at;
    }
    EXPECT_TRUE(get_conversation_messages(conn, second).value().empty());
}

TEST_F(ConversationsTest, EditorChatStoresMetadataOrNull) {
    auto conversation = create_book_conversation(conn, book).value();
    auto newer = create_book_conversation(conn, book).value();
    auto with = add_book_chat_message(conn, conversation, "user", "Tighten this", R"({"selection":"a \"b\""})");
    auto without = add_book_chat_message(conn, conversation, "assistant", "Done", std::nullopt);
    // Both results are checked before they are dereferenced below, so a failed insert ends the
    // test here.
    ASSERT_TRUE(with && without);

    auto messages = get_book_conversation_messages(conn, conversation).value();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].id, *with);
    EXPECT_EQ(messages[0].metadata, R"({"selection":"a \"b\""})");
    EXPECT_EQ(messages[1].id, *without);
    EXPECT_FALSE(messages[1].metadata.has_value());
    // Absent metadata is stored as SQL NULL, not as an empty or "null" text; the count looks at
    // the table itself because the read above could hide the difference.
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chat_messages WHERE metadata IS NULL"), 1);

    auto conversations = get_book_conversations(conn, book).value();
    ASSERT_EQ(conversations.size(), 2u);
    EXPECT_EQ(conversations[0].id, newer);
    EXPECT_EQ(conversations[0].book_id, book);
}

TEST_F(ConversationsTest, UnknownOwnersFailAndStoreNothing) {
    struct Case {
        const char* name;
        Result<std::string> result;
    };
    // The four calls run while the array is being built, so all have failed or stored something
    // before the loop looks at the first result.
    Case cases[] = {
        {"character", create_conversation(conn, "no-such-node")},
        {"book", create_book_conversation(conn, "no-such-book")},
        {"character message", add_chat_message(conn, "no-such-conversation", "user", "hi")},
        {"editor message", add_book_chat_message(conn, "no-such-conversation", "user", "hi", std::nullopt)},
    };
    for (const auto& c : cases) {
        ASSERT_FALSE(c.result) << c.name;
        EXPECT_EQ(c.result.error().message, "FOREIGN KEY constraint failed") << c.name;
    }
    EXPECT_EQ(count("SELECT (SELECT COUNT(*) FROM character_conversations) + (SELECT COUNT(*) FROM chat_messages) + "
                    "(SELECT COUNT(*) FROM book_conversations) + (SELECT COUNT(*) FROM book_chat_messages)"),
              0);
    // Reading by an unknown owner gives an empty list, while writing to one is an error.
    EXPECT_TRUE(get_character_conversations(conn, "no-such-node").value().empty());
    EXPECT_TRUE(get_book_conversations(conn, "no-such-book").value().empty());
    EXPECT_TRUE(get_book_conversation_messages(conn, "no-such-conversation").value().empty());
}

TEST_F(ConversationsTest, ConversationsGoWithTheirCharacterOrBook) {
    auto character_chat = create_conversation(conn, character).value();
    ASSERT_TRUE(add_chat_message(conn, character_chat, "user", "hi"));
    auto editor_chat = create_book_conversation(conn, book).value();
    ASSERT_TRUE(add_book_chat_message(conn, editor_chat, "user", "hi", std::nullopt));

    // Raw SQL deletes only the node, so it is the schema's foreign keys that take the conversation
    // and its message along. The editor chat hangs off the book and must still have its message.
    ASSERT_TRUE(conn.run("DELETE FROM nodes WHERE id = ?1", character));
    EXPECT_EQ(count("SELECT COUNT(*) FROM character_conversations"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chat_messages"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chat_messages"), 1);

    ASSERT_TRUE(conn.run("DELETE FROM books WHERE id = ?1", book));
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_conversations"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM book_chat_messages"), 0);
}

TEST_F(ConversationsTest, AMessageOfTheWrongStorageClassFailsTheWholeList) {
    auto conversation = create_conversation(conn, character).value();
    ASSERT_TRUE(add_chat_message(conn, conversation, "user", "fine"));
    // The blob goes in by raw SQL because add_chat_message takes the content as text. SQLite keeps
    // it as a blob in the text column.
    ASSERT_TRUE(conn.run("INSERT INTO chat_messages (id, conversation_id, role, content) VALUES ('m2', ?1, 'user', ?2)",
                         conversation, Bytes{0x01, 0x02}));
    auto messages = get_conversation_messages(conn, conversation);
    ASSERT_FALSE(messages);
    // The index counts from zero, so content is the fourth column read; adding a column before it
    // in the query would change this message.
    EXPECT_EQ(messages.error().message, "Invalid column type Blob at index: 3, name: content");
}

} // namespace
} // namespace velmora::database::testing
