/*
 * Stores and reads two parallel sets of chats, one keyed by character and one keyed by book, in
 * separate tables. Each insert goes through one helper that makes the row's id, and each read maps
 * rows straight into records. No state is kept between calls: the connection is passed in, and a
 * failing statement ends the call with its error. A conversation has to be created before messages
 * are added, since its returned id is what the message calls take.
 */
#include "database/conversations.hpp"

#include "common/uuid.hpp"
#include "database/record_rows.hpp"

#include <algorithm>

namespace velmora::database::operations {

// Rows stored within the same second share created_at; rowid keeps them in insertion order so a reply
// never lists before its question.

namespace {

// The new id is bound first, so a statement passed here must use ?1 for its id column and number
// the caller's values from ?2 in argument order. For a chat message that gives conversation_id ?2,
// role ?3 and content ?4.
template<class... Args>
Result<std::string> insert_with_new_id(Connection& conn, std::string_view sql, const Args&... args) {
    std::string id = new_uuid_v4();
    TRY(conn.run(sql, id, args...));
    // Reached once the insert has succeeded, so a caller never gets the id of a row that was not
    // stored.
    return id;
}

// Reads columns by position, so both chat_messages queries must select id, conversation_id, role,
// content, created_at in this order. That table's queries have no sixth column, so metadata is
// left as ChatMessage initialises it; the book queries do select one and use record_from_row
// instead.
Result<ChatMessage> character_message_from_row(const Row& row) {
    ChatMessage message;
    message.id = TRY(row.text(0));
    message.conversation_id = TRY(row.text(1));
    message.role = TRY(row.text(2));
    message.content = TRY(row.text(3));
    message.created_at = TRY(row.text(4));
    return message;
}

} // namespace

Result<std::string> create_conversation(Connection& conn, std::string_view character_id) {
    return insert_with_new_id(conn, "INSERT INTO character_conversations (id, character_id) VALUES (?1, ?2)",
                              character_id);
}

Result<std::vector<Conversation>> get_character_conversations(Connection& conn, std::string_view character_id) {
    // datetime() reduces the stored text to whole seconds before comparing, so times that differ
    // by a fraction of a second count as equal and rowid decides.
    return conn.query<Conversation>("SELECT id, character_id, created_at FROM character_conversations "
                                    "WHERE character_id = ?1 ORDER BY datetime(created_at) DESC, rowid DESC",
                                    record_from_row<Conversation>, character_id);
}

Result<std::string> add_chat_message(Connection& conn, std::string_view conversation_id, std::string_view role,
                                     std::string_view content) {
    return insert_with_new_id(conn,
                              "INSERT INTO chat_messages (id, conversation_id, role, content) VALUES (?1, ?2, ?3, ?4)",
                              conversation_id, role, content);
}

Result<std::vector<ChatMessage>> get_conversation_messages(Connection& conn, std::string_view conversation_id) {
    // Both sort keys must run in the same direction: with rowid descending, a question and reply
    // stored in one second would swap places.
    return conn.query<ChatMessage>("SELECT id, conversation_id, role, content, created_at FROM chat_messages "
                                   "WHERE conversation_id = ?1 ORDER BY datetime(created_at) ASC, rowid ASC",
                                   character_message_from_row, conversation_id);
}

Result<std::string> create_book_conversation(Connection& conn, std::string_view book_id) {
    return insert_with_new_id(conn, "INSERT INTO book_conversations (id, book_id) VALUES (?1, ?2)", book_id);
}

Result<std::vector<BookConversation>> get_book_conversations(Connection& conn, std::string_view book_id) {
    return conn.query<BookConversation>("SELECT id, book_id, created_at FROM book_conversations "
                                        "WHERE book_id = ?1 ORDER BY datetime(created_at) DESC, rowid DESC",
                                        record_from_row<BookConversation>, book_id);
}

Result<std::string> add_book_chat_message(Connection& conn, std::string_view conversation_id, std::string_view role,
                                          std::string_view content, const std::optional<std::string>& metadata) {
    return insert_with_new_id(conn,
                              "INSERT INTO book_chat_messages (id, conversation_id, role, content, metadata) "
                              "VALUES (?1, ?2, ?3, ?4, ?5)",
                              conversation_id, role, content, metadata);
}

Result<std::vector<ChatMessage>> get_book_conversation_messages(Connection& conn, std::string_view conversation_id) {
    // metadata is selected last, after the five columns that character messages also have.
    return conn.query<ChatMessage>(
        "SELECT id, conversation_id, role, content, created_at, metadata "
        "FROM book_chat_messages WHERE conversation_id = ?1 ORDER BY datetime(created_at) ASC, rowid ASC",
        record_from_row<ChatMessage>, conversation_id);
}

Result<std::vector<ChatMessage>> get_recent_conversation_messages(Connection& conn, std::string_view conversation_id,
                                                                  std::int64_t count) {
    // The limit has to apply to the descending order to keep the latest rows. With messages 1 to 5
    // and a count of 2, this yields 5, 4 and the reversal below makes it 4, 5; an ascending query
    // would keep 1, 2. A count of 0 gives an empty list, and SQLite treats a negative LIMIT as no
    // limit.
    auto newest_first = TRY(
        conn.query<ChatMessage>("SELECT id, conversation_id, role, content, created_at FROM chat_messages "
                                "WHERE conversation_id = ?1 ORDER BY datetime(created_at) DESC, rowid DESC LIMIT ?2",
                                character_message_from_row, conversation_id, count));
    std::reverse(newest_first.begin(), newest_first.end());
    return newest_first;
}

Result<std::vector<ChatMessage>>
get_recent_book_conversation_messages(Connection& conn, std::string_view conversation_id, std::int64_t count) {
    // Same order, limit and reversal as for character messages, so a change to one query's sort
    // keys belongs in the other as well.
    auto newest_first = TRY(conn.query<ChatMessage>(
        "SELECT id, conversation_id, role, content, created_at, metadata "
        "FROM book_chat_messages WHERE conversation_id = ?1 ORDER BY datetime(created_at) DESC, rowid DESC LIMIT ?2",
        record_from_row<ChatMessage>, conversation_id, count));
    std::reverse(newest_first.begin(), newest_first.end());
    return newest_first;
}

Result<void> delete_conversation(Connection& conn, std::string_view conversation_id) {
    // Just a failure is passed on; what run yields on success is dropped, so the caller can't tell
    // whether a row matched.
    TRY(conn.run("DELETE FROM character_conversations WHERE id = ?1", conversation_id));
    return {};
}

Result<void> delete_book_conversation(Connection& conn, std::string_view conversation_id) {
    TRY(conn.run("DELETE FROM book_conversations WHERE id = ?1", conversation_id));
    return {};
}

Result<void> update_book_chat_message_metadata(Connection& conn, std::string_view message_id,
                                               std::string_view metadata) {
    // The placeholders run opposite to the parameters: metadata is ?1 and the message id ?2.
    // Swapping the arguments would still compile, as both are string views.
    TRY(conn.run("UPDATE book_chat_messages SET metadata = ?1 WHERE id = ?2", metadata, message_id));
    return {};
}

} // namespace velmora::database::operations
