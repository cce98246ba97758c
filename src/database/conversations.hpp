// Stored chat history: conversations with a character node and the editor chats of a book, each with
// its messages. Messages are never edited here; conversations go with their character or book through
// the foreign-key cascades.
#pragma once

#include "database/connection.hpp"
#include "database/records.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::database::operations {

// Each insert answers the new row's UUID; an unknown character, book or conversation id fails with
// "FOREIGN KEY constraint failed" and stores nothing. Lists for unknown ids are empty.

Result<std::string> create_conversation(Connection& conn, std::string_view character_id);
// Newest first.
Result<std::vector<Conversation>> get_character_conversations(Connection& conn, std::string_view character_id);
Result<std::string> add_chat_message(Connection& conn, std::string_view conversation_id, std::string_view role,
                                     std::string_view content);
// Oldest first; character messages never carry metadata.
Result<std::vector<ChatMessage>> get_conversation_messages(Connection& conn, std::string_view conversation_id);

Result<std::string> create_book_conversation(Connection& conn, std::string_view book_id);
// Newest first.
Result<std::vector<BookConversation>> get_book_conversations(Connection& conn, std::string_view book_id);
Result<std::string> add_book_chat_message(Connection& conn, std::string_view conversation_id, std::string_view role,
                                          std::string_view content, const std::optional<std::string>& metadata);
// Oldest first, with metadata.
Result<std::vector<ChatMessage>> get_book_conversation_messages(Connection& conn, std::string_view conversation_id);

// The last `count` messages of a conversation, oldest first: what a chat turn's prompt carries, read
// without the rest of a long conversation.
Result<std::vector<ChatMessage>> get_recent_conversation_messages(Connection& conn, std::string_view conversation_id,
                                                                  std::int64_t count);
Result<std::vector<ChatMessage>>
get_recent_book_conversation_messages(Connection& conn, std::string_view conversation_id, std::int64_t count);

// Deletes and metadata updates of ids that match nothing succeed and change nothing; a conversation's
// messages go with it through the cascade.
Result<void> delete_conversation(Connection& conn, std::string_view conversation_id);
Result<void> delete_book_conversation(Connection& conn, std::string_view conversation_id);
// The page's own record about a message; the empty text is stored as it is, not as NULL.
Result<void> update_book_chat_message_metadata(Connection& conn, std::string_view message_id,
                                               std::string_view metadata);

} // namespace velmora::database::operations
