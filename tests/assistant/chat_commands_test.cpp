/*
 * Runs whole chat turns through the app's commands against a fake model server and compares what
 * comes out: the command's answer, the events sent to the page, the prompt the server received and
 * the messages left in the database. A turn stores the author's message first, reads the history
 * that now includes it, asks the model, and stores the reply before it reports the end. The tests
 * follow that order, so each failure shows how far a turn got. Events are drained as they are
 * read, so a check covers what was sent since the previous one.
 */
#include "command_fixture.hpp"

#include "common/uuid.hpp"

#include <chrono>
#include <future>
#include <thread>

namespace velmora::testing {
namespace {

const std::string done = "event ai-stream-done null";
// The piece is quoted as JSON, as it is in the event, so quotes and line breaks inside a piece
// compare correctly.
std::string token(const std::string& piece) {
    return "event ai-stream-token " + json::quote(piece);
}

// Holds just the two parts of a message a test can predict, so whole conversations compare with
// ==.
struct Stored {
    std::string role;
    std::string content;
    bool operator==(const Stored&) const = default;
};
// GoogleTest finds this through the argument's type and uses it when a comparison fails. Quoting
// makes blanks and line breaks in the content visible.
void PrintTo(const Stored& message, std::ostream* out) {
    *out << message.role << ": " << json::quote(message.content);
}

class ChatCommands : public AssistantTest {
protected:
    void SetUp() override {
        // The base set-up comes first, because the book and the provider settings are written with
        // what it prepares.
        AssistantTest::SetUp();
        book = new_book("The Harbour");
        use_ollama();
    }

    // Reads a conversation through the given command, as editor and character conversations have a
    // command each. It also expects that no message carries metadata.
    std::vector<Stored> stored(const std::string& command, const std::string& conversation) {
        std::vector<Stored> out;
        for (auto& message : ok(command, {{"conversationId", conversation}})) {
            EXPECT_TRUE(message["metadata"].is_null());
            out.push_back({message["role"].get<std::string>(), message["content"].get<std::string>()});
        }
        return out;
    }
    // The events of the stream, without the empty piece the local server ends with.
    std::vector<std::string> stream_events() {
        auto all = events();
        // Drops empty pieces wherever they stand, so a test that cares about them must read
        // events() instead.
        std::erase(all, token(""));
        return all;
    }
    // The prompt's conversation history: the text between `open` and `close`.
    std::string between(const std::string& open, const std::string& close) {
        auto prompt = last_prompt();
        auto begin = prompt.find(open);
        if (begin == std::string::npos)
            return "<missing>";
        begin += open.size();
        // The closing text is searched from the end of the opening one, so an earlier occurrence
        // does not count. If it is missing, the length becomes huge and substr returns the rest of
        // the prompt.
        return prompt.substr(begin, prompt.find(close, begin) - begin);
    }
    std::string new_character(const std::string& name) {
        return ok("create_character", {{"bookId", book}, {"title", name}}).get<std::string>();
    }
    // Holds the required arguments; a test adds optional ones such as systemPrompt, nodeId or
    // modelOverride to the result.
    json::ordered editor_args(const std::string& conversation, const std::string& message) {
        return {{"conversationId", conversation}, {"bookId", book}, {"userMessage", message}};
    }
    json::ordered character_args(const std::string& conversation, const std::string& character,
                                 const std::string& message) {
        return {{"conversationId", conversation}, {"characterId", character}, {"userMessage", message}};
    }

    // Set anew for each test by SetUp; the helpers above put characters and editor turns into this
    // book.
    std::string book;
};

TEST_F(ChatCommands, EditorConversationAfterTwoTurns) {
    auto conversation = ok("create_book_conversation", {{"bookId", book}}).get<std::string>();
    auto chapter = new_node(book, "chapter", "One");
    exec("UPDATE nodes SET content = ?1 WHERE id = ?2", "<p>The boats came in.</p>", chapter);

    ollama.reply_with({"Tighten ", "the opening."});
    auto args = editor_args(conversation, "How is this scene?");
    // An empty system prompt is still a given one: the prompt below keeps its heading with nothing
    // under it. The second turn omits the argument.
    args["systemPrompt"] = "";
    // Naming the chapter brings its stored content into the story section, tags included.
    args["nodeId"] = chapter;
    EXPECT_EQ(ok("send_editor_message_stream", args), "Tighten the opening.");
    EXPECT_EQ(stream_events(), (std::vector<std::string>{token("Tighten "), token("the opening."), done}));
    auto prompt = last_prompt();
    // The new message stands in the history as well as in the current request, because it is
    // stored before the history is read.
    EXPECT_NE(prompt.find("<user_request>\nSystem Instructions:\n\n\nConversation History:\nuser: How is this scene?\n"
                          "\n\nCurrent Request: How is this scene?\n</user_request>"),
              std::string::npos);
    EXPECT_NE(prompt.find("<story_so_far>\n<p>The boats came in.</p>\n</story_so_far>"), std::string::npos);
    // The editor's message also fills the place of the previous chapter in the context.
    EXPECT_NE(prompt.find("Previous Chapter Context:\nHow is this scene?\n\n"), std::string::npos);

    ollama.reply_with({"Yes."});
    EXPECT_EQ(ok("send_editor_message_stream", editor_args(conversation, "Shall I cut it?")), "Yes.");
    // The second turn's history holds the first reply, so that reply was stored, and the new
    // message comes last.
    EXPECT_EQ(between("Conversation History:\n", "\n\nCurrent Request: Shall I cut it?"),
              "user: How is this scene?\nassistant: Tighten the opening.\nuser: Shall I cut it?\n");
    EXPECT_EQ(stored("get_book_conversation_messages", conversation),
              (std::vector<Stored>{{"user", "How is this scene?"},
                                   {"assistant", "Tighten the opening."},
                                   {"user", "Shall I cut it?"},
                                   {"assistant", "Yes."}}));
}

TEST_F(ChatCommands, CharacterConversationAfterTwoTurns) {
    auto ada = new_character("Ada");
    auto conversation = ok("create_character_conversation", {{"characterId", ada}}).get<std::string>();
    // Storm gets an empty date and War none. The prompt must then show "- Storm ()" but plain "-
    // War", since presence decides and not content.
    auto storm = ok("create_timeline_event", {{"bookId", book}, {"title", "Storm"}, {"date", ""}}).get<std::string>();
    auto war = ok("create_timeline_event", {{"bookId", book}, {"title", "War"}}).get<std::string>();
    // A perspective ties each event to Ada; both are then listed as recent events in her life.
    for (auto& event : {storm, war})
        ok("create_character_perspective", {{"characterId", ada}, {"eventId", event}, {"awarenessLevel", "present"}});

    ollama.reply_with({"I remember ", "the storm."});
    EXPECT_EQ(ok("send_character_message_stream", character_args(conversation, ada, "What happened?")),
              "I remember the storm.");
    EXPECT_EQ(stream_events(), (std::vector<std::string>{token("I remember "), token("the storm."), done}));
    EXPECT_NE(
        last_prompt().find("You are Ada, a character from the story.\n\nPersonality: \nGoals: \n\nRecent events "
                           "in your life:\n- Storm ()\n- War\n\n\nContext from the story:\nuser: What happened?\n"),
        std::string::npos);
    EXPECT_NE(last_prompt().find("</user_message>\n\nAda:\n</user_input>"), std::string::npos);

    // The one-shot turn stores and returns the reply exactly as written.
    ollama.reply_with({"  \"Ask me again.\" \n"});
    EXPECT_EQ(ok("send_character_message", character_args(conversation, ada, "Tell me.")), "  \"Ask me again.\" \n");
    // The streamed turn and the one-shot turn share one conversation, so the first reply appears
    // in the history of the second.
    EXPECT_EQ(between("Context from the story:\n", "\n\nRespond"),
              "user: What happened?\nassistant: I remember the storm.\nuser: Tell me.\n");
    // The streamed turn's events were taken above, so an empty list shows that the one-shot
    // command sent none.
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(stored("get_conversation_messages", conversation),
              (std::vector<Stored>{{"user", "What happened?"},
                                   {"assistant", "I remember the storm."},
                                   {"user", "Tell me."},
                                   {"assistant", "  \"Ask me again.\" \n"}}));
}

// Twelve stored messages, all within one second: the next turn's history holds the last nine and the new one,
// in the order they were stored.
TEST_F(ChatCommands, HistoryOfALongConversation) {
    auto editor = ok("create_book_conversation", {{"bookId", book}}).get<std::string>();
    auto ada = new_character("Ada");
    auto character = ok("create_character_conversation", {{"characterId", ada}}).get<std::string>();
    std::string expected;
    for (int index = 1; index <= 12; ++index) {
        // Odd numbers are the user's and even ones the assistant's, so the roles alternate as in a
        // real conversation.
        std::string role = index % 2 ? "user" : "assistant";
        std::string content = "message " + std::to_string(index);
        ok("add_book_chat_message", {{"conversationId", editor}, {"role", role}, {"content", content}});
        // The ids are random and say nothing about the order of the messages, so sorting by id
        // would mix up the expected history.
        exec("INSERT INTO chat_messages (id, conversation_id, role, content) VALUES (?1, ?2, ?3, ?4)", new_uuid_v4(),
             character, role, content);
        // Messages 4 to 12 are the nine that remain; with the new one the history holds ten, and
        // messages 1 to 3 drop out.
        if (index >= 4)
            expected += role + ": " + content + "\n";
    }
    expected += "user: the new one\n";
    ok("send_editor_message_stream", editor_args(editor, "the new one"));
    EXPECT_EQ(between("Conversation History:\n", "\n\nCurrent Request: "), expected);
    ok("send_character_message_stream", character_args(character, ada, "the new one"));
    EXPECT_EQ(between("Context from the story:\n", "\n\nRespond"), expected);
}

TEST_F(ChatCommands, ModelOverrideReplacesOnlyTheModel) {
    FakeOpenAI openai;
    openai.reply_with({"Fine."});
    // Replaces the local provider from SetUp, so the turn goes to this second server.
    use_provider(
        {{"type", "OpenAICompatible"}, {"api_key", "sk-local"}, {"base_url", openai.api_base()}, {"model", "m"}});
    auto conversation = ok("create_book_conversation", {{"bookId", book}}).get<std::string>();
    auto args = editor_args(conversation, "Hi");
    args["modelOverride"] = "bigger-model";
    EXPECT_EQ(ok("send_editor_message_stream", args), "Fine.");
    auto sent = openai.requests().back();
    EXPECT_EQ(json::parse(sent.body).value()["model"], "bigger-model");
    // The key still comes from the stored configuration, although the model in the same request
    // was overridden.
    EXPECT_EQ(sent.header("authorization"), "Bearer sk-local");
    // The stored configuration keeps its model.
    EXPECT_NE(ok("get_llm_provider").dump().find("\"model\":\"m\""), std::string::npos);
}

TEST_F(ChatCommands, FailedTurnsKeepTheAuthorsMessage) {
    auto conversation = ok("create_book_conversation", {{"bookId", book}}).get<std::string>();
    auto ada = new_character("Ada");
    auto chat = ok("create_character_conversation", {{"characterId", ada}}).get<std::string>();
    auto chapter = new_node(book, "chapter", "One");
    // A well-formed id that belongs to no row, so the lookups fail and not the parsing of the id.
    auto nobody = new_uuid_v4();

    // Unknown conversations: nothing is stored and no event is sent.
    EXPECT_EQ(error("send_editor_message_stream", editor_args(nobody, "Hi")), "FOREIGN KEY constraint failed");
    EXPECT_EQ(error("send_character_message_stream", character_args(nobody, ada, "Hi")),
              "FOREIGN KEY constraint failed");

    // Unknown character, a node without a profile: the message stays without a reply.
    EXPECT_EQ(error("send_character_message_stream", character_args(chat, nobody, "one")),
              "Character node " + nobody + " not found");
    // A chapter is an existing node without a character profile, so this gets past the node lookup
    // and fails at the next one.
    EXPECT_EQ(error("send_character_message", character_args(chat, chapter, "two")),
              "Character profile " + chapter + " not found");
    // A blank book id fails the editor's context.
    auto blank = editor_args(conversation, "one");
    blank["bookId"] = " ";
    EXPECT_EQ(error("send_editor_message_stream", blank), "Validation Error: book_id cannot be empty");

    // A broken-off stream: its pieces were sent, then the error; no reply is stored.
    Reply broken = Reply::stream({ollama_line("Half an ans"), ollama_line("wer")}, "application/x-ndjson");
    // The connection drops once both pieces are out, so the turn fails after the page has already
    // received text.
    broken.drop_after_pieces = true;
    ollama.script("POST", "/api/generate", {broken});
    auto message = error("send_editor_message_stream", editor_args(conversation, "two"));
    EXPECT_TRUE(message.starts_with("Stream error: ")) << message;
    // Empties the list of the editor turn's events, so the comparison below sees those of the
    // character turn alone.
    events();
    message = error("send_character_message_stream", character_args(chat, ada, "three"));
    // The pieces already sent stay sent, and the error event carries the same message that the
    // command returns.
    EXPECT_EQ(events(), (std::vector<std::string>{token("Half an ans"), token("wer"),
                                                  "event ai-stream-error " + json::quote(message)}));
    EXPECT_TRUE(message.starts_with("Stream error: ")) << message;

    // Without settings the turn fails before a stream opens, so no error event is sent; the
    // author's message is stored all the same.
    exec("DELETE FROM llm_settings");
    EXPECT_EQ(error("send_editor_message_stream", editor_args(conversation, "three")),
              "No LLM provider configured. Please configure in settings.");
    EXPECT_EQ(error("send_character_message", character_args(chat, ada, "four")),
              "No LLM provider configured. Please configure in settings.");
    EXPECT_TRUE(events().empty());
    // Each failed turn left its message and no reply. The "Hi" messages are absent because their
    // conversation did not exist.
    EXPECT_EQ(stored("get_book_conversation_messages", conversation),
              (std::vector<Stored>{{"user", "one"}, {"user", "two"}, {"user", "three"}}));
    EXPECT_EQ(stored("get_conversation_messages", chat),
              (std::vector<Stored>{{"user", "one"}, {"user", "two"}, {"user", "three"}, {"user", "four"}}));

    // Comes last because commands that need the lock fail from here on, including those that read
    // the stored messages.
    poison_lock();
    for (auto name : {"send_character_message_stream", "send_character_message"})
        EXPECT_EQ(error(name, character_args(chat, ada, "x")), "poisoned lock: another task failed inside");
    EXPECT_EQ(error("send_editor_message_stream", editor_args(conversation, "x")),
              "poisoned lock: another task failed inside");
}

TEST_F(ChatCommands, AnEmptyReplyIsStoredEmpty) {
    auto conversation = ok("create_book_conversation", {{"bookId", book}}).get<std::string>();
    // The stream consists of one closing line with an empty piece, so the model ends without
    // having said anything.
    ollama.script("POST", "/api/generate", {Reply::stream({ollama_line("", true)}, "application/x-ndjson")});
    EXPECT_EQ(ok("send_editor_message_stream", editor_args(conversation, "Anything?")), "");
    // The empty reply counts as a success: the page gets the end event, and an assistant message
    // with empty content is stored.
    EXPECT_EQ(stream_events(), std::vector<std::string>{done});
    EXPECT_EQ(stored("get_book_conversation_messages", conversation),
              (std::vector<Stored>{{"user", "Anything?"}, {"assistant", ""}}));
}

// The conversation goes while the reply streams: the reply cannot be stored, so the page gets no end.
TEST_F(ChatCommands, AReplyThatCannotBeStoredSendsNoDone) {
    auto conversation = ok("create_book_conversation", {{"bookId", book}}).get<std::string>();
    Reply held = Reply::stream({ollama_line("First piece. "), ollama_line("Second.", true)}, "application/x-ndjson");
    // Pieces from index 1 on wait for the gate, so the first one goes out and the stream stays
    // open behind it.
    held.hold_from = 1;
    // The gate is shared by pointer, so opening it here also releases the copy of the reply handed
    // to the server.
    held.gate = std::make_shared<Gate>();
    ollama.script("POST", "/api/generate", {held});
    // Runs on a thread of its own, because the command does not return until the reply has ended.
    auto turn = std::async(std::launch::async,
                           [&] { return call("send_editor_message_stream", editor_args(conversation, "Go")); });
    // Waits up to 500 times 10 ms, five seconds, for the first event. Its arrival proves that the
    // author's message is stored and the reply is under way.
    for (int wait = 0; wait < 500 && page.last().empty(); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // This has to finish while the stream is held. A turn that kept the database lock while
    // streaming would block it, and the gate would not be opened.
    ok("delete_book_conversation", {{"conversationId", conversation}});
    held.gate->open();
    auto answer = turn.get();
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.error(), "FOREIGN KEY constraint failed");
    // Both pieces reached the page, but neither an end nor an error event follows; the failure is
    // reported by the command's answer.
    EXPECT_EQ(events(), (std::vector<std::string>{token("First piece. "), token("Second.")}));
}

// The character's profile is in the context, whose rendering takes the database lock itself: a turn must
// finish rather than wait on a lock its own task holds.
TEST_F(ChatCommands, ACharacterTurnWithProfilesInTheContextEnds) {
    auto ada = new_character("Ada");
    ok("update_character_profile", {{"nodeId", ada}, {"personality", "Stubborn"}, {"goals", "Find the ship"}});
    // A second character, so that the context holds more than the one who is speaking.
    new_character("Bram");
    auto conversation = ok("create_character_conversation", {{"characterId", ada}}).get<std::string>();
    // Runs as a separate task so that the wait below can be limited to 20 seconds and a blocked
    // turn is reported as not ready.
    auto turn = std::async(std::launch::async, [&] {
        return call("send_character_message_stream", character_args(conversation, ada, "Where to?"));
    });
    ASSERT_EQ(turn.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(turn.get().ok);
    auto prompt = last_prompt();
    EXPECT_NE(prompt.find("Personality: Stubborn\nGoals: Find the ship\n"), std::string::npos);
    // The profile appears a second time, now in the rendered context. This proves that the
    // rendering which takes the lock took part in the turn.
    EXPECT_NE(prompt.find("- Character: Ada\n  Personality: Stubborn\n  Goals: Find the ship\n"), std::string::npos);
}

} // namespace
} // namespace velmora::testing
