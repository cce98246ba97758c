/*
 * Composes prompts with an Agent and checks the exact text that reaches the model. The fixture
 * fills a book in the database, the builder turns it into a ContextData, and the Agent renders
 * that with a system prompt and a request. A scripted provider records the call and answers with
 * fixed pieces, so no model is involved. Long prompts are compared with golden texts, shorter
 * rules with literals. The later tests call the template and request functions directly, and the
 * last one composes while another thread competes for the database lock.
 */
#include "assistant/agent.hpp"
#include "assistant/prompts.hpp"
#include "assistant/requests.hpp"
#include "common/file.hpp"
#include "context_fixture.hpp"
#include "fakes/scripted_provider.hpp"
#include "golden.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

namespace velmora::assistant {
namespace {

class AgentTest : public AssistantFixture {
protected:
    // Sends one request through a fresh Agent and returns the prompt the provider recorded. The
    // reply check is an EXPECT because a fatal assertion cannot be used in a function that returns
    // a value.
    std::string prompt_of(AgentKind kind, const ContextData& context, std::string_view request) {
        Agent agent{provider, kind};
        auto reply = agent.generate(builder, context, request);
        EXPECT_TRUE(reply.has_value());
        // The newest call is the one just made, so a test may call this repeatedly on the same
        // provider and get its own prompt each time.
        return provider->calls().back().input.prompt;
    }

    // A book with every part of a story context: metadata, constraints, earlier chapters, notes, characters,
    // a timeline and indexed passages.
    std::string storied_book(const database::OptText& project_type) {
        const auto book = new_book("The Keeper", project_type);
        set_book(book, {.title = "The Keeper",
                        .description = "A lighthouse at the end of the world.",
                        .genre = "Literary",
                        .theme = "Solitude",
                        .project_type = project_type,
                        .language = "French",
                        .point_of_view = "Third Person",
                        .tense = "Past"});
        // "Arrival" takes position 0 and "Storm" position 1, which makes "Arrival" the earlier
        // chapter when a test writes in "Storm".
        new_node(book, "chapter", "Arrival", 0, "<p>She came by boat.</p>");
        // The quotes, the braces and the backslash would change if this text were escaped or read
        // as a template, and the golden comparison would then fail.
        m_chapter = new_node(book, "chapter", "Storm", 1, "<p>Rain.</p>", "Keep \"quotes\", {} and \\ as they are.");
        // Person and tense differ from the book's "Third Person" and "Past", so a prompt shows
        // which of the two levels a value came from.
        db([&](auto& conn) {
            return database::operations::update_node_metadata(conn, m_chapter, "First Person", "Present");
        });
        // Mara has both profile texts and Jon lacks the first; likewise one event has a date and
        // the other none. One book thus covers the filled and the absent form of these optional
        // values.
        new_character(book, "Mara", "calm", "escape the island");
        new_character(book, "Jon", std::nullopt, "keep the lamp lit", 1);
        new_event(book, "The wreck", "1901", 0);
        new_event(book, "The letter", std::nullopt, 1);
        // Six passages are more than the three a rewrite context ends up with, so the selection
        // has something to leave out.
        add_passages(book, 6);
        return book;
    }

    // The reply comes in two pieces to tell joined output from streamed output. The second ends in
    // two spaces after a quote, so trimming or unquoting anywhere on the way back would show.
    std::shared_ptr<testing::ScriptedProvider> provider = std::make_shared<testing::ScriptedProvider>(
        std::vector{testing::ScriptedReply::text({"a reply, ", "\"untrimmed\"  "})});
    // Set by storied_book and empty before it, so a test must build the book before it uses this
    // id. Another call replaces it with the new book's chapter.
    std::string m_chapter;
};

TEST_F(AgentTest, WriterContinuePromptsWithEverySection) {
    for (const auto& [name, type] :
         {std::pair{"writer_continue_fiction", "fiction"}, std::pair{"writer_continue_non_fiction", "non-fiction"}}) {
        // A new book for each pass also renews m_chapter, so both names below belong to the same
        // book.
        const auto book = storied_book(type);
        const std::string after = "Morning came with a knock at the door.";
        // The text before the cursor holds a pair of braces and the previous context holds tags,
        // so the golden text pins how both are carried into the prompt. The text after is visible,
        // which makes this a bridge.
        auto context = builder.build_for_continue_writing(book, m_chapter, "The lamp {} guttered.", after,
                                                          "The boat <b>left</b>.", StoryText::Included);
        ASSERT_TRUE(context);
        expect_golden(name, prompt_of(AgentKind::Writer, *context, writing_request(after, "Make it \"rain\"")));
    }
}

TEST_F(AgentTest, BridgeIntoANewChapterAddsBothRules) {
    // Blank but present text before, together with a previous chapter, starts a new chapter;
    // visible text after asks for a bridge. Both conditions hold here, so both rules are due.
    ContextData context{.text_before = " \n", .text_after = "She opened the door.", .previous_context = "The end."};
    const std::string prompt = prompt_of(AgentKind::Writer, context, writing_request(" x ", std::nullopt));
    expect_golden("bridge_new_chapter", prompt);
    const auto bridge = prompt.find(prompts::bridge_rules);
    ASSERT_NE(bridge, std::string::npos);
    // The second rule must begin at the very byte where the first ends, which checks order and the
    // lack of a separator at once. If it were missing, find would give npos and the comparison
    // would fail too.
    EXPECT_EQ(prompt.find(prompts::new_chapter_rules), bridge + prompts::bridge_rules.size());
}

TEST_F(AgentTest, RewriteStreamPromptWithThreePassages) {
    const auto book = storied_book("fiction");
    auto context = builder.build_for_rewrite(book, m_chapter, "The lamp guttered.", "");
    ASSERT_TRUE(context);
    // Checked before the golden comparison, so a change in how many passages are selected is
    // reported as such and not as a long text difference.
    ASSERT_EQ(context->relevant_chunks.size(), 3u);
    Agent agent{provider, AgentKind::Writer};
    auto stream = agent.stream_generate(builder, *context, rewrite_request("darker", "It was {} night."));
    ASSERT_TRUE(stream);
    // The prompt can be read before a piece is taken, since the provider has recorded the call by
    // the time the stream is handed over.
    expect_golden("rewrite_stream", provider->calls().back().input.prompt);
    EXPECT_EQ(provider->calls().back().mode, testing::CallMode::Streamed);
    EXPECT_EQ((*stream)->next()->value(), "a reply, ");
    EXPECT_EQ((*stream)->next()->value(), "\"untrimmed\"  ");
    // The outer value tells whether the stream goes on and the inner one holds the piece, so an
    // empty outer value here means the end and not an error.
    EXPECT_FALSE((*stream)->next().has_value());
}

TEST_F(AgentTest, EditorTurnWithSystemInstructions) {
    const auto book = storied_book("fiction");
    const std::string message = "Is this scene too slow?";
    auto context = builder.build_for_editor(book, m_chapter, "<p>Rain.</p>", "", message);
    ASSERT_TRUE(context);
    // The history already ends with the current message, which is also passed on its own below, so
    // the prompt carries it twice: as the last line of the conversation and as the current
    // request.
    const std::string history = "user: Hello\nassistant: Hi.\nuser: " + message + "\n";
    expect_golden("editor_turn",
                  prompt_of(AgentKind::EditorAssistant, *context, editor_request("Answer briefly.", history, message)));
}

TEST_F(AgentTest, CharacterTurn) {
    const auto book = new_book("The Keeper");
    const auto mara = new_character(book, "Mara", std::nullopt, std::nullopt);
    // The date is present but empty, unlike an absent one, and takes the dated branch below.
    const auto storm = new_event(book, "The storm", "", 0);
    db([&](auto& conn) {
        return database::operations::create_character_event_perspective(conn, mara, storm, "present", std::nullopt, 0);
    });
    add_passages(book, 2);
    auto context = builder.build_for_character(book, mara);
    ASSERT_TRUE(context);
    std::string events;
    for (const auto& event : context->timeline) {
        prompts::fill_into(events, prompts::event_line, {event.title});
        // Presence decides, not content: an empty date still adds the date part, while an absent
        // one adds nothing.
        if (event.date)
            prompts::fill_into(events, prompts::event_date, {*event.date});
        events += '\n';
    }
    const std::string request =
        Agent::build_character_prompt("Mara", "", "", events, "user: Where were you?\n", "Where were you?");
    // The request stops right after the character's name, so that the model continues as her. The
    // last check of the test shows what the agent still puts behind it.
    EXPECT_TRUE(request.ends_with("</user_message>\n\nMara:"));
    const std::string prompt = prompt_of(AgentKind::CharacterRoleplay, *context, request);
    expect_golden("character_turn", prompt);
    EXPECT_TRUE(prompt.ends_with("Mara:\n</user_input>\n\nCharacter:\n\nResponse:"));
}

TEST_F(AgentTest, ContinuityCheckLeavesTheContextOut) {
    const auto book = storied_book("fiction");
    // The context is built from the full book on purpose: what is absent from the prompt was then
    // left out by the agent, not for want of material.
    auto context = builder.build_for_editor(book, m_chapter, "", "", std::nullopt);
    ASSERT_TRUE(context);
    const std::string prompt = prompt_of(AgentKind::ContinuityChecker, *context, "1901: the wreck\n1900: the letter");
    expect_golden("continuity_check", prompt);
    EXPECT_EQ(prompt.find("MANDATORY"), std::string::npos);
}

TEST_F(AgentTest, EveryRequestSamplesTheSameWayAndRepliesComeBackUnchanged) {
    Agent agent{provider, AgentKind::StyleAnalyst};
    ContextData context;
    auto reply = agent.generate(builder, context, "style?", {"data:image/png;base64,AAAA"});
    ASSERT_TRUE(reply);
    EXPECT_EQ(*reply, "a reply, \"untrimmed\"  ");
    // Kept in a local because the reference below points into this list and is used by the checks
    // that follow.
    const auto calls = provider->calls();
    const auto& call = calls.back();
    EXPECT_EQ(call.input.images, std::vector<std::string>{"data:image/png;base64,AAAA"});
    EXPECT_EQ(call.settings.max_tokens, 2000u);
    EXPECT_EQ(call.settings.temperature, 0.7f);
    EXPECT_EQ(call.settings.top_p, 0.9f);

    // One scripted refusal answers both calls. A stream that cannot be opened reports its error at
    // once, with the same unchanged message as a plain request.
    provider->script({testing::ScriptedReply::refused("Ollama error: 500 - boom")});
    EXPECT_EQ(agent.generate(builder, context, "style?").error().message, "Ollama error: 500 - boom");
    EXPECT_EQ(agent.stream_generate(builder, context, "style?").error().message, "Ollama error: 500 - boom");
}

TEST_F(AgentTest, SystemPromptAdditions) {
    const database::Book french{.title = "T", .project_type = "fiction", .language = "French"};
    const database::Book blank_language{.title = "T", .language = "   "};
    struct Case {
        const char* name;
        ContextData context;
        std::string additions;
    };
    // Absent and blank text before are separate cases: with a previous chapter "p", an empty
    // string adds the chapter rules and an absent value adds none. Blank text after or a blank
    // language counts as nothing.
    const Case cases[] = {
        {"no book: fiction, no language", {}, ""},
        {"a language", {.book = french}, "\n\nIMPORTANT: You must respond in French."},
        {"a blank language adds nothing", {.book = blank_language}, ""},
        {"white space after the cursor is no bridge", {.text_after = " \n\t"}, ""},
        {"visible text after the cursor", {.text_after = "."}, std::string(prompts::bridge_rules)},
        {"blank text before, a previous chapter",
         {.text_before = "", .previous_context = "p"},
         std::string(prompts::new_chapter_rules)},
        {"an absent text before never starts a chapter", {.previous_context = "p"}, ""},
        {"a blank previous chapter starts none", {.text_before = "", .previous_context = " "}, ""},
        {"language first, then bridge, then chapter",
         {.book = french, .text_before = "", .text_after = "x", .previous_context = "p"},
         "\n\nIMPORTANT: You must respond in French." + std::string(prompts::bridge_rules) +
             std::string(prompts::new_chapter_rules)},
    };
    for (const auto& c : cases) {
        const std::string prompt = prompt_of(AgentKind::Writer, c.context, "r");
        // The closing tag belongs to the expected start, so an addition too many fails as surely
        // as a missing one. Without it, the cases that expect no additions would pass whatever
        // followed.
        const std::string expected_start =
            "<system_instruction>\n" + std::string(prompts::writer_fiction) + c.additions + "\n</system_instruction>";
        EXPECT_TRUE(prompt.starts_with(expected_start)) << c.name;
    }
}

TEST_F(AgentTest, SystemPromptsByProjectType) {
    for (std::uint8_t value = 0; value <= 14; ++value) {
        Agent agent{provider, static_cast<AgentKind>(value)};
        const std::string fiction = agent.get_system_prompt("fiction");
        EXPECT_EQ(prompts::placeholder_count(fiction), 0u) << int(value);
        // The match is exact: a capital, a trailing space or a missing hyphen gives the fiction
        // prompt. The number is cast for the message because a std::uint8_t would be printed as a
        // character.
        for (const char* variant : {"Non-Fiction", "non-fiction ", "", "nonfiction"})
            EXPECT_EQ(agent.get_system_prompt(variant), fiction) << int(value) << variant;
    }
    const auto non_fiction = [&](AgentKind kind) { return Agent{provider, kind}.get_system_prompt("non-fiction"); };
    EXPECT_EQ(non_fiction(AgentKind::Writer), prompts::writer_non_fiction);
    EXPECT_TRUE(non_fiction(AgentKind::ProfileCreator)
                    .starts_with("You are a research and profiling expert. Your role is to create detailed, factual "
                                 "profiles for real-world figure or interviewees based"));
    EXPECT_NE(non_fiction(AgentKind::ProfileCreator).find("- 'role/position' (string)"), std::string::npos);
    EXPECT_TRUE(non_fiction(AgentKind::EditorAssistant).starts_with(prompts::editor_assistant_lead_non_fiction));
    EXPECT_EQ(non_fiction(AgentKind::LanguageTester), prompts::language_tester);
}

// Manuscript text is data: braces, quotes, backslashes and tags reach the prompt once, unchanged, however long.
TEST_F(AgentTest, ManuscriptTextNeverChangesATemplate) {
    std::string before;
    // The piece is 30 bytes long, so the loop stops after 166,667 rounds at 5,000,010 bytes. It
    // even contains the closing tag of the section it is placed in.
    while (before.size() < 5'000'000)
        before += "{} \"q\" \\n </story_so_far> {0} ";
    ContextData context{.text_before = before, .text_after = "{}"};
    const std::string request = "Continue {} please";
    const std::string prompt = prompt_of(AgentKind::Writer, context, request);
    const std::string rendered = builder.format_context(context);
    Agent agent{provider, AgentKind::Writer};
    // The braces after the cursor are visible text, so the bridge rules are added; without a book
    // the prompt is the fiction one and no language line follows.
    const std::string system = agent.get_system_prompt("fiction") + std::string(prompts::bridge_rules);
    // The whole prompt is compared, since a search would miss text that was inserted a second
    // time.
    EXPECT_EQ(prompt, "<system_instruction>\n" + system + "\n</system_instruction>\n\n<story_context>\n" + rendered +
                          "\n</story_context>\n\n<user_request>\n" + request + "\n</user_request>\n\nResponse:");
    EXPECT_NE(rendered.find("<story_so_far>\n" + before + "\n</story_so_far>"), std::string::npos);
}

TEST(Prompts, BridgeRulesAre992Bytes) {
    // The size catches a change in the middle of the text, which the checks of its start and end
    // would let through.
    EXPECT_EQ(prompts::bridge_rules.size(), 992u);
    EXPECT_TRUE(prompts::bridge_rules.starts_with("\n\nIMPORTANT: You are writing a BRIDGE SCENE.\n\nCONTEXT"));
    EXPECT_TRUE(prompts::bridge_rules.ends_with("\n5. Match the writing style and tense of the surrounding content."));
}

TEST(Prompts, FillInsertsEachValueOnceWithoutRescanning) {
    // The second value contains a slot of its own. It stays as written because filling goes on
    // behind an inserted value.
    EXPECT_EQ(prompts::fill("{}: {}\n", {"{}", "a {} b"}), "{}: a {} b\n");
    EXPECT_EQ(prompts::fill("x{}y", {"\\n \"q\" </user_request>"}), "x\\n \"q\" </user_request>y");
    EXPECT_EQ(prompts::fill("no slots", {}), "no slots");
    std::string out = "kept ";
    // fill_into appends to what the string holds, and an empty value still uses up its slot.
    prompts::fill_into(out, "[{}]", {""});
    EXPECT_EQ(out, "kept []");
}

TEST(Requests, WritingRequestByTextAfterAndInstruction) {
    struct Case {
        std::string after;
        std::optional<std::string> instruction;
        std::string expected;
    };
    // Blank text after or a blank instruction counts as none, yet a visible instruction is
    // inserted untrimmed: "  more rain " keeps its spaces.
    const Case cases[] = {
        {"", std::nullopt, std::string(prompts::continue_request)},
        {" \n ", "   ", std::string(prompts::continue_request)},
        {"", "  more rain ", prompts::fill(prompts::continue_request_with_instruction, {"  more rain "})},
        {"The door.", std::nullopt, std::string(prompts::bridge_request)},
        {"The door.", "more rain", prompts::fill(prompts::bridge_request_with_instruction, {"more rain"})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(writing_request(c.after, c.instruction), c.expected) << c.after;
    EXPECT_TRUE(prompts::continue_request_with_instruction.starts_with(
        "Continue writing the story from where it left off. USER'S SPECIFIC REQUEST: {}. Follow"));
    EXPECT_EQ(rewrite_request("", "x"), "Rewrite the following text according to this instruction: \n\nOriginal "
                                        "text:\nx\n\nIMPORTANT: Return ONLY the rewritten text. Do not include any "
                                        "introductory or concluding remarks. Do not clutter the output with 'Here is "
                                        "the text'.");
    // Empty instructions still produce their heading, while absent ones drop it, as the next check
    // shows. The history's own line break comes before the template's two, which makes three in a
    // row.
    EXPECT_EQ(editor_request("", "user: hi\n", "hi"), "System Instructions:\n\n\nConversation History:\nuser: "
                                                      "hi\n\n\nCurrent Request: hi");
    EXPECT_EQ(editor_request(std::nullopt, "h\n", "m"), "Conversation History:\nh\n\n\nCurrent Request: m");
}

// format_context takes the database lock for the character names while the agent composes; nothing on the
// way may hold it then, and other tasks using the database meanwhile must not stall it.
TEST_F(AgentTest, ComposingWithCharactersNeverDeadlocks) {
    const auto book = storied_book("fiction");
    auto context = builder.build_for_continue_writing(book, m_chapter, "text", "", std::nullopt, StoryText::Included);
    ASSERT_TRUE(context);
    // Characters must be in the context, or rendering would have no names to fetch and no reason
    // to take the lock.
    ASSERT_EQ(context->characters.size(), 2u);
    std::atomic<bool> stop{false};
    std::thread other([&] {
        while (!stop) {
            // The guard lives for one round, so the lock is released and retaken continually and
            // the composing task has to get in between.
            auto guard = services->db.lock();
            ASSERT_TRUE(guard);
            ASSERT_TRUE(database::operations::get_books(guard->conn()));
        }
    });
    auto composed = std::async(std::launch::async, [&] {
        Agent agent{provider, AgentKind::Writer};
        for (int round = 0; round < 20; ++round) {
            auto again = builder.build_for_continue_writing(book, m_chapter, "text", "", "p", StoryText::Included);
            if (!again || !agent.generate(builder, *again, "r"))
                return false;
        }
        return true;
    });
    const auto status = composed.wait_for(std::chrono::seconds(20));
    // The thread is stopped and joined before the fatal assertion: that returns from the test, and
    // destroying a std::thread that is still joinable ends the program.
    stop = true;
    other.join();
    ASSERT_EQ(status, std::future_status::ready) << "composing a prompt with characters did not finish";
    EXPECT_TRUE(composed.get());
    // Shows that the composed prompt did contain a character, so the rounds went through the part
    // that needs the lock.
    EXPECT_NE(provider->calls().back().input.prompt.find("- Character: Mara"), std::string::npos);
}

} // namespace
} // namespace velmora::assistant
