/*
 * Runs the conversation commands by name with JSON arguments and checks the JSON or the error that
 * comes back. There are two parallel sets, one for a book's editor chat and one for talks with a
 * character. In both, a create command returns the id that the message and delete commands then
 * take. Unknown ids are quiet when read or deleted, but an insert that refers to one is refused by
 * the database's foreign keys.
 */
#include "command_fixture.hpp"

#include "common/uuid.hpp"

namespace velmora::testing {
namespace {

// Adds nothing to the base. It gives these tests a suite name of their own.
class ConversationCommands : public AssistantTest {};

TEST_F(ConversationCommands, EditorConversationsListNewestFirstAndMessagesOldestFirst) {
    auto book = new_book();
    auto first = ok("create_book_conversation", {{"bookId", book}}).get<std::string>();
    // Created straight after the first, so the listing has to get the order right however close
    // the two times are.
    auto second = ok("create_book_conversation", {{"bookId", book}}).get<std::string>();
    auto listed = ok("get_book_conversations", {{"bookId", book}});
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0]["id"], second);
    EXPECT_EQ(listed[1]["id"], first);
    EXPECT_EQ(listed[0]["book_id"], book);

    // The unusual role shows that roles are not checked against a fixed list. The quotes and
    // braces in the content must come back unchanged after passing through JSON and the database.
    auto with = ok("add_book_chat_message",
                   {{"conversationId", first}, {"role", "narrator"}, {"content", "a \"quoted\" {}"}, {"metadata", ""}})
                    .get<std::string>();
    // Leaves the metadata argument out altogether, which must stay distinguishable from the empty
    // string given above.
    auto without = ok("add_book_chat_message", {{"conversationId", first}, {"role", "user"}, {"content", "hi"}})
                       .get<std::string>();
    auto messages = ok("get_book_conversation_messages", {{"conversationId", first}});
    ASSERT_EQ(messages.size(), 2u);
    // Keys in record order; the role is stored as given; "" metadata stays "", absent is null.
    EXPECT_EQ(messages[0].dump().substr(0, 7), R"({"id":")");
    EXPECT_EQ(messages[0]["id"], with);
    EXPECT_EQ(messages[0]["role"], "narrator");
    EXPECT_EQ(messages[0]["content"], "a \"quoted\" {}");
    EXPECT_EQ(messages[0]["metadata"], "");
    EXPECT_EQ(messages[1]["id"], without);
    EXPECT_TRUE(messages[1]["metadata"].is_null());

    // Metadata is an opaque string to the command. The JSON in it is stored and returned as text,
    // not as an object.
    ok("update_book_chat_message_metadata", {{"messageId", without}, {"metadata", R"({"applied":[0]})"}});
    // Updating an unknown message succeeds and changes nothing, so a caller cannot learn from the
    // result whether the message exists.
    ok("update_book_chat_message_metadata", {{"messageId", new_uuid_v4()}, {"metadata", "x"}});
    EXPECT_EQ(ok("get_book_conversation_messages", {{"conversationId", first}})[1]["metadata"], R"({"applied":[0]})");

    EXPECT_TRUE(ok("delete_book_conversation", {{"conversationId", first}}).is_null());
    // The messages can no longer be read once their conversation is deleted. The read gives an
    // empty list, as it does for an id that never existed.
    EXPECT_TRUE(ok("get_book_conversation_messages", {{"conversationId", first}}).empty());
    // The book's other conversation must survive the deletion.
    EXPECT_EQ(ok("get_book_conversations", {{"bookId", book}}).size(), 1u);
}

TEST_F(ConversationCommands, CharacterConversationsAndTheirMessages) {
    auto book = new_book();
    auto character = new_node(book, "character", "Ada");
    auto chapter = new_node(book, "chapter", "One");
    auto conversation = ok("create_character_conversation", {{"characterId", character}}).get<std::string>();
    // Any node is accepted, whatever its type.
    ok("create_character_conversation", {{"characterId", chapter}});
    auto listed = ok("get_character_conversations", {{"characterId", character}});
    // The chapter's conversation must not appear here, so the list is filtered by node and not
    // merely by book.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["id"], conversation);
    EXPECT_EQ(listed[0]["character_id"], character);
    // A new conversation starts with no messages, without any greeting stored for it.
    EXPECT_TRUE(ok("get_conversation_messages", {{"conversationId", conversation}}).empty());
    EXPECT_TRUE(ok("delete_conversation", {{"conversationId", conversation}}).is_null());
    EXPECT_TRUE(ok("get_character_conversations", {{"characterId", character}}).empty());
}

TEST_F(ConversationCommands, UnknownIdsReadEmptyAndInsertsFailOnTheForeignKey) {
    auto nobody = new_uuid_v4();
    EXPECT_TRUE(ok("get_book_conversations", {{"bookId", nobody}}).empty());
    // An empty id is treated like any unknown one and is not a validation error.
    EXPECT_TRUE(ok("get_character_conversations", {{"characterId", ""}}).empty());
    EXPECT_TRUE(ok("get_conversation_messages", {{"conversationId", nobody}}).empty());
    // Deleting is repeatable: a missing row counts as already deleted and returns null.
    EXPECT_TRUE(ok("delete_conversation", {{"conversationId", nobody}}).is_null());
    EXPECT_TRUE(ok("delete_book_conversation", {{"conversationId", nobody}}).is_null());
    // The commands do not look the parent up themselves, so the caller sees SQLite's own message.
    // Rewording it or adding a check in front would change what these three lines expect.
    EXPECT_EQ(error("create_book_conversation", {{"bookId", nobody}}), "FOREIGN KEY constraint failed");
    EXPECT_EQ(error("create_character_conversation", {{"characterId", nobody}}), "FOREIGN KEY constraint failed");
    EXPECT_EQ(error("add_book_chat_message", {{"conversationId", nobody}, {"role", "user"}, {"content", "x"}}),
              "FOREIGN KEY constraint failed");
}

TEST_F(ConversationCommands, PoisonedLockFailsEachCommand) {
    poison_lock();
    // The ids are made up and never looked up, because taking the lock fails first. Each call
    // still carries the arguments its command takes, so that the lock is the only thing left to
    // fail. A new conversation command needs an entry here to be covered.
    const std::pair<const char*, json::ordered> calls[] = {
        {"get_book_conversations", {{"bookId", "b"}}},
        {"create_book_conversation", {{"bookId", "b"}}},
        {"get_book_conversation_messages", {{"conversationId", "c"}}},
        {"delete_book_conversation", {{"conversationId", "c"}}},
        {"add_book_chat_message", {{"conversationId", "c"}, {"role", "user"}, {"content", "x"}}},
        {"update_book_chat_message_metadata", {{"messageId", "m"}, {"metadata", "{}"}}},
        {"get_character_conversations", {{"characterId", "n"}}},
        {"create_character_conversation", {{"characterId", "n"}}},
        {"get_conversation_messages", {{"conversationId", "c"}}},
        {"delete_conversation", {{"conversationId", "c"}}},
    };
    for (auto& [name, args] : calls)
        EXPECT_EQ(error(name, args), "poisoned lock: another task failed inside") << name;
}

} // namespace
} // namespace velmora::testing
