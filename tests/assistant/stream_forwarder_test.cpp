/*
 * Follows a model's reply from the provider's stream to the page. Each piece becomes a token
 * event, the joined text goes to an optional store step, and a done event closes a successful
 * stream, while a broken stream ends with an error event instead. An optional echo guard holds
 * back the first pieces until it is clear that the reply does not repeat the surrounding
 * manuscript. The closing tests cover the plain texts made from chat messages and character
 * events.
 */
#include "assistant/chat_history.hpp"
#include "assistant/echo_guard.hpp"
#include "assistant/stream_forwarder.hpp"

#include "fakes/page_log.hpp"
#include "fakes/scripted_provider.hpp"

#include <gtest/gtest.h>

namespace velmora::assistant {
namespace {

using testing::ScriptedReply;

constexpr std::string_view done = "event ai-stream-done null";
// Expected payloads are given as finished JSON text instead of being quoted by a helper, so these
// tests also pin the escaping itself.
std::string token(std::string_view json_text) {
    return "event ai-stream-token " + std::string(json_text);
}
std::string error_event_of(std::string_view json_text) {
    return "event ai-stream-error " + std::string(json_text);
}

// Forwards the scripted reply and answers (result or error, the events sent).
struct Forwarded {
    Result<std::string> result;
    std::vector<std::string> events;
};
// Provider and page live only for this call, so the events are copied out before they go. Without
// a guard each piece passes straight through, and an empty store step is simply not run.
Forwarded forward(ScriptedReply reply, EchoGuard* guard = nullptr, const StoreStep& store = {}) {
    testing::ScriptedProvider provider({std::move(reply)});
    testing::PageLog page;
    auto stream = provider.stream_generate({"prompt", {}}, {});
    EXPECT_TRUE(stream);
    auto result = forward_stream(std::move(*stream), page, guard, store);
    return {std::move(result), page.entries};
}

TEST(StreamForwarder, UnguardedPiecesGoOutAsTheyComeThenTheEnd) {
    // An empty piece still gets its own event, and braces or tags in a reply pass through as plain
    // text.
    const std::vector<std::string> quoted = {"He said \"no\\", "", "{}</user_request>", "\n"};
    auto out = forward(ScriptedReply::text(quoted));
    ASSERT_TRUE(out.result);
    EXPECT_EQ(*out.result, "He said \"no\\{}</user_request>\n");
    EXPECT_EQ(out.events,
              (std::vector<std::string>{token(R"("He said \"no\\")"), token(R"("")"), token(R"("{}</user_request>")"),
                                        token(R"("\n")"), std::string(done)}));
}

TEST(StreamForwarder, EndsOfAStream) {
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::vector<std::string> events;
        std::optional<std::string> error; // none: succeeds with the joined pieces
    };
    // Pieces sent before an error are not taken back. The error event takes the place of the done
    // event, and the same message is returned to the caller.
    const Case cases[] = {
        {"empty stream", ScriptedReply::text({}), {std::string(done)}, std::nullopt},
        {"error after two pieces",
         ScriptedReply::broken_after({"One", "Two"}, "Stream error: connection reset"),
         {token(R"("One")"), token(R"("Two")"), error_event_of(R"("Stream error: connection reset")")},
         "Stream error: connection reset"},
        {"error first",
         ScriptedReply::broken_after({}, "Ollama API error: boom"),
         {error_event_of(R"("Ollama API error: boom")")},
         "Ollama API error: boom"},
    };
    for (const auto& c : cases) {
        auto out = forward(c.reply);
        EXPECT_EQ(out.events, c.events) << c.name;
        if (c.error)
            EXPECT_EQ(out.result.error().message, *c.error) << c.name;
        else
            EXPECT_EQ(out.result.value_or("<failed>"), "") << c.name;
    }
}

TEST(StreamForwarder, TheStoreStepRunsBeforeTheEndAndItsFailureSendsNoEnd) {
    std::vector<std::string> stored;
    // The step receives the joined reply once, not piece by piece.
    auto out = forward(ScriptedReply::text({"Hi", " there"}), nullptr, [&](const std::string& reply) -> Result<void> {
        stored.push_back(reply);
        return {};
    });
    EXPECT_EQ(stored, std::vector<std::string>{"Hi there"});
    EXPECT_EQ(out.events.back(), done);

    // A failed store sends neither done nor error event: the pieces are already out, and the
    // caller learns of the failure from the returned error alone.
    out = forward(ScriptedReply::text({"Hi"}), nullptr,
                  [](const std::string&) -> Result<void> { return fail("FOREIGN KEY constraint failed"); });
    EXPECT_EQ(out.result.error().message, "FOREIGN KEY constraint failed");
    EXPECT_EQ(out.events, std::vector<std::string>{token(R"("Hi")")});
}

// The guard in front: held pieces go out only on release or at the end, never after an error or a stop.
TEST(StreamForwarder, GuardedStream) {
    const std::string after = "The door opened and Mara stepped into the rain, coat in hand.";
    const std::string before = "It had rained for three days when the letter finally came to the house.";
    struct Case {
        const char* name;
        ScriptedReply reply;
        std::vector<std::string> events;
        std::string result;
    };
    // Held pieces are sent one by one in their original form, not merged. A reply that ends while
    // still held is sent then, so short answers are not lost. An echo is recognised despite
    // leading spaces and ends as a success with an empty result, and later pieces such as " more"
    // are not forwarded.
    const Case cases[] = {
        {"short reply is sent whole at the end",
         ScriptedReply::text({"Short", " reply."}),
         {token(R"("Short")"), token(R"(" reply.")"), std::string(done)},
         "Short reply."},
        {"released reply: held pieces then the rest at once",
         ScriptedReply::text({"Somewhere a bell rang out ", "over the harbour", " twice."}),
         {token(R"("Somewhere a bell rang out ")"), token(R"("over the harbour")"), token(R"(" twice.")"),
          std::string(done)},
         "Somewhere a bell rang out over the harbour twice."},
        {"echo of the text after",
         ScriptedReply::text({"  The door opened and Mara ", "stepped into", " more"}),
         {std::string(done)},
         ""},
        {"echo of the text before",
         ScriptedReply::text({"It had rained for three days when", " it"}),
         {std::string(done)},
         ""},
    };
    for (const auto& c : cases) {
        // A guard gathers the pieces of one reply, so every case needs a new one.
        EchoGuard guard(before, after);
        auto out = forward(c.reply, &guard);
        EXPECT_EQ(out.events, c.events) << c.name;
        EXPECT_EQ(out.result.value_or("<failed>"), c.result) << c.name;
    }

    // An error while holding drops the held pieces; after the release the sent ones stay.
    EchoGuard holding(before, after);
    // The pieces make up only 14 characters when the stream breaks, so they are still held and the
    // page sees nothing but the error.
    auto held = forward(ScriptedReply::broken_after({"Not yet", " thirty"}, "Stream error: cut"), &holding);
    EXPECT_EQ(held.events, std::vector<std::string>{error_event_of(R"("Stream error: cut")")});
    EchoGuard released(before, after);
    auto sent = forward(ScriptedReply::broken_after({"Somewhere a bell rang out over", " the"}, "Stream error: cut"),
                        &released);
    EXPECT_EQ(sent.events, (std::vector<std::string>{token(R"("Somewhere a bell rang out over")"), token(R"(" the")"),
                                                     error_event_of(R"("Stream error: cut")")}));
    EXPECT_EQ(sent.result.error().message, "Stream error: cut");
}

TEST(ChatTexts, HistoryKeepsTheLastTenOldestFirst) {
    std::vector<database::ChatMessage> messages;
    for (int index = 1; index <= 12; ++index)
        messages.push_back({.role = index % 2 ? "user" : "assistant", .content = "m" + std::to_string(index)});
    std::string expected;
    // With twelve messages the last ten start at 12 - 10 + 1 = 3, so m1 and m2 drop out. Odd
    // numbers are the user's.
    for (int index = 3; index <= 12; ++index)
        expected += std::string(index % 2 ? "user" : "assistant") + ": m" + std::to_string(index) + "\n";
    EXPECT_EQ(chat_history(messages), expected);
    // Content goes in as it stands; this is plain text for a prompt, so quotes are not escaped.
    EXPECT_EQ(chat_history({{.role = "user", .content = "{} \"x\""}}), "user: {} \"x\"\n");
    EXPECT_EQ(chat_history({}), "");
}

TEST(ChatTexts, EventsWithAndWithoutDates) {
    EXPECT_EQ(character_events({}), "");
    // An empty date is not the same as a missing one: it still prints its brackets.
    EXPECT_EQ(
        character_events({{.title = "Storm"}, {.title = "Wedding", .date = ""}, {.title = "War", .date = "1914"}}),
        "- Storm\n- Wedding ()\n- War (1914)\n");
}

} // namespace
} // namespace velmora::assistant
