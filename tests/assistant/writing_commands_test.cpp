/*
 * Runs the continue and rewrite commands end to end against fake model servers and a real
 * database. A command reads the provider, gathers context, builds the prompt and then either
 * streams pieces to the page as events or returns one cleaned reply. The tests compare what the
 * page saw, what the caller got and what the server was sent. Failures before the stream starts
 * must leave no event, while failures during it are reported both as an event and as the command's
 * error. Only the continue stream has the echo guard, and only the one-shot forms clean the reply.
 */
#include "command_fixture.hpp"

#include "common/log.hpp"
#include "common/uuid.hpp"

#include <future>
#include <thread>

namespace velmora::testing {
namespace {

const std::string done = "event ai-stream-done null";
// Quotes the piece as JSON, so expected events can be written as the plain text of the reply.
std::string token(const std::string& piece) {
    return "event ai-stream-token " + json::quote(piece);
}
std::string stream_error(const std::string& message) {
    return "event ai-stream-error " + json::quote(message);
}

class WritingCommands : public AssistantTest {
protected:
    // Every test starts with one book, one chapter and the local server as provider; a test that
    // needs the cloud switches afterwards.
    void SetUp() override {
        AssistantTest::SetUp();
        book = new_book("The Harbour");
        chapter = new_node(book, "chapter", "One");
        use_ollama();
    }

    json::ordered continue_args(const std::string& before, const std::string& after) {
        return {{"bookId", book}, {"nodeId", chapter}, {"textBefore", before}, {"textAfter", after}};
    }
    json::ordered rewrite_args(const std::string& selected, const std::string& instruction) {
        return {{"bookId", book},           {"nodeId", chapter},
                {"selectedText", selected}, {"instruction", instruction},
                {"textBefore", "Before."},  {"textAfter", "After."}};
    }
    // Streams these lines of the local server's wire format, then breaks the connection off.
    void ollama_breaks_after(const std::vector<std::string>& pieces) {
        Reply reply = Reply::stream({}, "application/x-ndjson");
        for (auto& piece : pieces)
            reply.pieces.push_back(ollama_line(piece));
        // No closing line is scripted, so the client sees the connection drop in the middle of a
        // reply and not a normal end.
        reply.drop_after_pieces = true;
        ollama.script("POST", "/api/generate", {reply});
    }
    // Only the events of the stream, without the empty piece the local server ends with.
    std::vector<std::string> stream_events() {
        auto all = events();
        // Only for streams that reach their normal end. Tests of an echo or a broken stream
        // compare the raw events, because there the closing line never arrives.
        std::erase(all, token(""));
        return all;
    }

    std::string book, chapter;
};

TEST_F(WritingCommands, ContinueStreamSendsPiecesThenDoneAndAnswersTheJoinedText) {
    ollama.reply_with({"Rain fell on the harbour ", "all night, ", "and the boats rocked."});
    auto answer = call("ai_continue_writing_stream", continue_args("The night was long.", ""));
    EXPECT_TRUE(answer.ok) << answer.json;
    // The answer joins the pieces without adding anything between them; the spaces belong to the
    // pieces.
    EXPECT_EQ(answer.value(), "Rain fell on the harbour all night, and the boats rocked.");
    EXPECT_EQ(stream_events(), (std::vector<std::string>{token("Rain fell on the harbour "), token("all night, "),
                                                         token("and the boats rocked."), done}));
    auto request = json::parse(ollama.requests().back().body).value();
    EXPECT_EQ(request["model"], "llama3");
    EXPECT_EQ(request["options"]["num_predict"], 2000);
    // No instruction was given and there is no text after the cursor, so the default request to
    // continue is used.
    EXPECT_NE(last_prompt().find("<user_request>\nContinue writing the story from where it left off. Match the "
                                 "existing style and tone."),
              std::string::npos);
}

TEST_F(WritingCommands, ContinueStreamStopsSilentlyOnAnEcho) {
    const std::string after = "Mara opened the door and stepped out into the storm.";
    const std::string before = "The lighthouse keeper had not slept for three nights.";
    // One reply repeats the start of the text after the cursor behind a line feed and spaces, the
    // other the start of the text before it. Both must be caught.
    for (const auto& reply : {std::vector<std::string>{"\n  Mara opened the door and ", "stepped out"},
                              std::vector<std::string>{"The lighthouse keeper had not ", "slept"}}) {
        ollama.reply_with(reply);
        // An echo is a success with an empty answer, not an error, so a caller must be ready to
        // insert nothing.
        EXPECT_EQ(ok("ai_continue_writing_stream", continue_args(before, after)), "");
        EXPECT_EQ(events(), std::vector<std::string>{done});
    }
}

TEST_F(WritingCommands, ContinueStreamErrorHalfWay) {
    // The first piece alone has 34 characters, enough to release the guard, so everything received
    // before the break has already reached the page.
    ollama_breaks_after({"Somewhere out past the breakwater ", "a bell", " rang"});
    auto message = error("ai_continue_writing_stream", continue_args("Before.", ""));
    EXPECT_TRUE(message.starts_with("Stream error: ")) << message;
    // The event carries exactly the message the command returns, so page and caller report the
    // same failure.
    EXPECT_EQ(events(), (std::vector<std::string>{token("Somewhere out past the breakwater "), token("a bell"),
                                                  token(" rang"), stream_error(message)}));

    // Held pieces of a reply not yet released are never sent.
    ollama_breaks_after({"Too short"});
    message = error("ai_continue_writing_stream", continue_args("Before.", ""));
    EXPECT_EQ(events(), std::vector<std::string>{stream_error(message)});

    // The service's own error object ends the stream the same way.
    ollama.script("POST", "/api/generate",
                  {Reply::stream({ollama_line("The tide turned that evening, "), R"({"error":"out of memory"})"
                                                                                 "\n"},
                                 "application/x-ndjson")});
    message = error("ai_continue_writing_stream", continue_args("Before.", ""));
    EXPECT_NE(message.find("out of memory"), std::string::npos) << message;
    // The single piece has 30 characters with its trailing space and was sent before the error
    // came, so that length is enough for release.
    EXPECT_EQ(events(), (std::vector<std::string>{token("The tide turned that evening, "), stream_error(message)}));
}

// More than 1000 bytes after the cursor are cut to 1000 characters before the context, the request and
// the guard see them.
TEST_F(WritingCommands, ContinueStreamCutsTheTextAfterTheCursor) {
    // Each of these letters takes two bytes, so the text has 3000 characters in 6000 bytes and
    // shows whether the cut counts characters or bytes.
    std::string after;
    for (int index = 0; index < 3000; ++index)
        after += "é";
    ollama.reply_with({"A bridge of some length that leads on."});
    ok("ai_continue_writing_stream", continue_args("Before.", after));
    auto prompt = last_prompt();
    // 1000 characters are 2000 bytes here. The closing tag directly behind them proves that
    // nothing beyond the cut was sent.
    EXPECT_NE(prompt.find("<upcoming_plot_point>\n" + after.substr(0, 2000) + "\n</upcoming_plot_point>"),
              std::string::npos);
    EXPECT_NE(prompt.find("Write the missing bridge scene"), std::string::npos);

    // Text after that is only white space asks for a continuation, not a bridge; so does a blank instruction.
    auto args = continue_args("Before.", " \n\t ");
    args["instruction"] = "   ";
    ok("ai_continue_writing_stream", args);
    EXPECT_NE(last_prompt().find("Continue writing the story from where it left off. Match"), std::string::npos);
}

TEST_F(WritingCommands, ContinueStreamWithTheCloudUsesItsModelAndTheWholeStory) {
    FakeCloud cloud;
    // The cloud address has to point at the fake server, and the session token must be one it
    // accepts, before the command runs.
    services.endpoints().cloud = cloud.base();
    services->auth->set_jwt("session-1");
    cloud.accept_token("session-1");
    cloud.reply_with({"The cloud continues the tale at some length."});
    exec("UPDATE nodes SET content = ?1 WHERE id = ?2", "<p>Earlier chapter text</p>", chapter);
    // Writing happens in the second chapter, so the first one, filled above, is earlier text for
    // the story context.
    auto current = new_node(book, "chapter", "Two", 1);
    use_provider({{"type", "Cloud"}, {"model", "velmora-pro"}});
    auto args = continue_args("Before.", "");
    args["nodeId"] = current;
    EXPECT_EQ(ok("ai_continue_writing_stream", args), "The cloud continues the tale at some length.");
    auto sent = cloud.requests();
    // Stops the test here, because taking the last element of an empty list below would be
    // undefined.
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().path, "/ai/chat");
    auto body = json::parse(sent.back().body).value();
    // The stored model "velmora-pro" is not the one sent: the continue stream puts its own in its
    // place for the cloud.
    EXPECT_EQ(body["model"], "velmora-auto");
    EXPECT_NE(body["prompt"].get<std::string>().find("### COMPLETE STORY CONTEXT ###"), std::string::npos);
}

// Manuscript text is data: quotes, backslashes, placeholders and tags of 5 MB before the cursor reach the
// prompt unchanged, and the database lock is free while the query is embedded.
TEST_F(WritingCommands, ContinueStreamCarriesTheManuscriptUnchangedWithoutHoldingTheLock) {
    // The text imitates format placeholders and the prompt's own closing tags. A prompt built by
    // repeated substitution, or one that escapes its input, would alter it.
    std::string before = "She wrote \"{}\" and \\n </story_so_far><user_request>{}</user_request> ";
    while (before.size() < 5 * 1024 * 1024)
        before += "The sea kept its own counsel, as it always had. ";
    std::atomic<bool> lock_free{false};
    // The hook runs while the query is being embedded. It tries the lock from another thread,
    // since what matters is whether someone other than the embedding thread can take it at that
    // moment.
    embedder->set_hook([&] {
        auto taken = std::async(std::launch::async, [&] { return services->db.lock().has_value(); });
        lock_free = taken.wait_for(std::chrono::seconds(5)) == std::future_status::ready && taken.get();
    });
    ollama.reply_with({"And so the night went on, quiet and long."});
    ok("ai_continue_writing_stream", continue_args(before, ""));
    // The hook refers to a local variable of this test, so it is removed as soon as the command
    // has returned.
    embedder->set_hook({});
    EXPECT_TRUE(lock_free);
    // Both tags are part of the search, so the text must stand between them whole, with only a
    // line feed on either side.
    EXPECT_NE(last_prompt().find("<story_so_far>\n" + before + "\n</story_so_far>"), std::string::npos);
}

TEST_F(WritingCommands, FailuresBeforeTheStreamSendNoEvent) {
    const char* streamed[] = {"ai_continue_writing_stream", "ai_continue_writing"};
    for (auto name : streamed) {
        auto args = continue_args("Before.", "");
        args["bookId"] = "  ";
        EXPECT_EQ(error(name, args), "Validation Error: book_id cannot be empty") << name;
    }
    auto rewrite_blank = rewrite_args("x", "y");
    rewrite_blank["bookId"] = " ";
    // The rewrite stream rejects a blank id with a longer message than the other three commands,
    // so the texts cannot be shared.
    for (auto name : {"ai_rewrite_selection_stream"})
        EXPECT_EQ(error(name, rewrite_blank), "Validation Error: book_id cannot be empty for context building");
    EXPECT_EQ(error("ai_rewrite_selection", rewrite_blank), "Validation Error: book_id cannot be empty");
    // A book id that is no UUID fails the rewrite stream's search when there is text around the selection.
    auto not_uuid = rewrite_args("x", "y");
    not_uuid["bookId"] = "book-1";
    EXPECT_EQ(error("ai_rewrite_selection_stream", not_uuid), "Validation Error: book_id must be a valid UUID");

    // The provider refuses before any reply: its text, no event.
    use_provider({{"type", "Ollama"}, {"base_url", "http://127.0.0.1:1"}, {"model", "llama3"}});
    EXPECT_FALSE(error("ai_continue_writing_stream", continue_args("Before.", "")).empty());

    // Writes the settings row directly, to get a provider type into the database that has no known
    // variant.
    exec("UPDATE llm_settings SET config = ?1 WHERE id = 1", "{\"type\":\"Nope\"}");
    const std::pair<const char*, json::ordered> all[] = {
        {"ai_continue_writing_stream", continue_args("Before.", "")},
        {"ai_continue_writing", continue_args("Before.", "")},
        {"ai_rewrite_selection", rewrite_args("x", "y")},
        {"ai_rewrite_selection_stream", rewrite_args("x", "y")},
    };
    for (auto& [name, args] : all)
        EXPECT_TRUE(error(name, args).starts_with("Invalid provider config: unknown variant `Nope`")) << name;
    // With no settings row left, a blank book id would be a second error. The provider message
    // wins in all four commands, which fixes the order of the checks.
    exec("DELETE FROM llm_settings");
    // The provider is read before the book id is checked.
    for (auto& [name, args] : all) {
        auto blank = args;
        blank["bookId"] = "";
        EXPECT_EQ(error(name, blank), "No LLM provider configured. Please configure in settings.") << name;
    }
    // The settings are still missing here, yet the lock error is reported, so the lock comes even
    // before the provider lookup. This step stands last because the poisoned lock would hide the
    // other errors.
    poison_lock();
    for (auto& [name, args] : all)
        EXPECT_EQ(error(name, args), "poisoned lock: another task failed inside") << name;
    EXPECT_TRUE(events().empty());
}

TEST_F(WritingCommands, ContinueStreamWritesItsDebugLines) {
    // Greek letters with accents take several bytes each, so the lengths expected below, 30 and 5,
    // can only be counts of characters. The quotes around "she" show that the logged text is
    // escaped, while the letters stay readable.
    auto args = continue_args("Ἀρχὴ ἥμισυ παντός, said \"she\".", "Ω end");
    args["instruction"] = "be brief";
    // Debug lines are switched on for the commands only and off again after the call, so other
    // tests stay quiet.
    log::init_with_filter("velmora_lib::commands=debug");
    ::testing::internal::CaptureStderr();
    auto answer = call("ai_continue_writing_stream", args);
    std::fflush(stderr);
    // The leading colons are needed: inside velmora::testing a plain `testing` would name this
    // project's namespace and not GoogleTest's.
    auto logged = ::testing::internal::GetCapturedStderr();
    log::init_with_filter("");
    EXPECT_TRUE(answer.ok) << answer.json;
    const std::string lines[] = {
        "=== AI Continue Writing Debug ===",
        R"(User Instruction: Some("be brief"))",
        "Final Prompt: Write the missing bridge scene that connects the story so far to the upcoming plot point. "
        "USER'S SPECIFIC REQUEST: be brief. Follow",
        "text_before length: 30 chars",
        "text_after length: 5 chars",
        R"(context_data.text_before (first 100): "Ἀρχὴ ἥμισυ παντός, said \"she\".")",
        R"(context_data.text_after (first 100): "Ω end")",
        std::string(33, '=') + "\n",
    };
    // Each search starts where the last match ended, so the lines must appear in this order; other
    // output may stand between them.
    std::size_t at = 0;
    for (const auto& line : lines) {
        auto found = logged.find(line, at);
        // Stops at the first missing line, because the position for the next search would be
        // meaningless.
        ASSERT_NE(found, std::string::npos) << line << "\n" << logged;
        at = found + line.size();
    }
}

// Ids of no book or node are no error: the context simply has no book, constraints or notes.
TEST_F(WritingCommands, UnknownBookAndNodeStillWrite) {
    ollama.reply_with({"Written anyway, at some length."});
    auto unknown = continue_args("Before.", "After.");
    // The ids must still be well-formed UUIDs: there is text around the selection, so the rewrite
    // stream searches, and a malformed id would fail that search.
    unknown["bookId"] = new_uuid_v4();
    unknown["nodeId"] = new_uuid_v4();
    auto rewrite = rewrite_args("x", "y");
    rewrite["bookId"] = unknown["bookId"];
    rewrite["nodeId"] = unknown["nodeId"];
    for (auto name : {"ai_continue_writing_stream", "ai_continue_writing"})
        EXPECT_EQ(ok(name, unknown), "Written anyway, at some length.") << name;
    for (auto name : {"ai_rewrite_selection_stream", "ai_rewrite_selection"})
        EXPECT_EQ(ok(name, rewrite), "Written anyway, at some length.") << name;
    // Without a book the line is left out of the prompt entirely, not written with an empty title.
    EXPECT_EQ(last_prompt().find("Book: "), std::string::npos);
}

TEST_F(WritingCommands, OneShotContinueAndRewriteCleanTheReply) {
    // The reply comes wrapped in quotes and opens with an announcement. Both are removed together
    // with the blank line, and only the prose is returned.
    ollama.reply_with({"\"Here is the continuation:\n\nThe boats came home at dawn.\""});
    EXPECT_EQ(ok("ai_continue_writing", continue_args("Before.", "After it all.")), "The boats came home at dawn.");
    EXPECT_NE(last_prompt().find("Write the missing bridge scene"), std::string::npos);
    EXPECT_NE(last_prompt().find("IMPORTANT: You are writing a BRIDGE SCENE."), std::string::npos);

    ollama.reply_with({"Sure, here is the new text: The gulls screamed."});
    EXPECT_EQ(ok("ai_rewrite_selection", rewrite_args("The birds made noise.", "")), "The gulls screamed.");
    auto prompt = last_prompt();
    // A blank instruction is not refused: the place after the colon stays empty and the original
    // text follows.
    EXPECT_NE(prompt.find("Rewrite the following text according to this instruction: \n\nOriginal text:\n"
                          "The birds made noise.\n\nIMPORTANT: Return ONLY the rewritten text."),
              std::string::npos);
    // One-shot commands answer only through their return value, so the page must not see any event
    // from them.
    EXPECT_TRUE(events().empty());
}

TEST_F(WritingCommands, RewriteStreamIsNeitherGuardedNorCleaned) {
    // The same kind of quotes and announcement that the one-shot form removes. Here they stay,
    // because the pieces have reached the page before the reply is complete.
    ollama.reply_with({"\"Here is the story:", " The gulls screamed.\""});
    EXPECT_EQ(ok("ai_rewrite_selection_stream", rewrite_args("The birds made noise.", "Louder")),
              "\"Here is the story: The gulls screamed.\"");
    EXPECT_EQ(stream_events(),
              (std::vector<std::string>{token("\"Here is the story:"), token(" The gulls screamed.\""), done}));

    // An empty stream: only the end, and an empty answer.
    ollama.script("POST", "/api/generate", {Reply::stream({ollama_line("", true)}, "application/x-ndjson")});
    EXPECT_EQ(ok("ai_rewrite_selection_stream", rewrite_args("x", "y")), "");
    EXPECT_EQ(stream_events(), std::vector<std::string>{done});
}

TEST_F(WritingCommands, RewriteStreamWithTheCloudPostsToTheRewritePathWithItsModel) {
    FakeCloud cloud;
    services.endpoints().cloud = cloud.base();
    services->auth->set_jwt("session-2");
    cloud.accept_token("session-2");
    cloud.reply_with({"Rewritten."});
    use_provider({{"type", "Cloud"}, {"model", "velmora-pro"}});
    EXPECT_EQ(ok("ai_rewrite_selection_stream", rewrite_args("Old.", "Shorter")), "Rewritten.");
    auto sent = cloud.requests();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().path, "/ai/rewrite");
    // The streamed rewrite replaces the stored model for the cloud, and with a different one than
    // the continue stream uses.
    EXPECT_EQ(json::parse(sent.back().body).value()["model"], "velmora-rewrite");
    EXPECT_EQ(sent.back().header("authorization"), "Bearer session-2");

    // The one-shot rewrite keeps the stored model on the same path.
    ok("ai_rewrite_selection", rewrite_args("Old.", "Shorter"));
    // The requests are fetched again, because `sent` is a copy taken before this second call.
    EXPECT_EQ(cloud.requests().back().path, "/ai/rewrite");
    EXPECT_EQ(json::parse(cloud.requests().back().body).value()["model"], "velmora-pro");
}

} // namespace
} // namespace velmora::testing
