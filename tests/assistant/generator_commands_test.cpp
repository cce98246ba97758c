// The generators and checkers through the dispatcher, against the fake local model server.
#include "assistant/timeline_dedup.hpp"
#include "command_fixture.hpp"
#include "database/timeline.hpp"
#include "golden.hpp"

namespace velmora::testing {
namespace {

using assistant::expect_golden;

// Shared setup for the generator tests. A test usually makes a book, points the provider at the
// fake server, sets the text the model will answer with, and then checks both the command's result
// and the prompt that was sent.
class GeneratorCommands : public AssistantTest {
protected:
    // Sets the whole answer as one piece. It stays in force for later requests until it is
    // replaced, which the timeline test uses to run the same reply twice.
    void reply(const std::string& text) { ollama.reply_with({text}); }

    // A book with a chapter and a scene of text, and two characters.
    std::string story_book(const std::string& title = "The Keeper") {
        // Also fills in mara and jon, so those ids are usable only after this call. The two texts
        // are needed by commands that refuse a book without content.
        const auto book = new_book(title);
        content(new_node(book, "chapter", "Arrival", 0), "<p>Mara came by boat.</p>");
        content(new_node(book, "scene", "Night", 1), "<p>Jon lit the lamp.</p>");
        mara = new_node(book, "character", "Mara", 2);
        jon = new_node(book, "character", "Jon", 3);
        return book;
    }
    // Writes to the table directly, so the test does not depend on the command that saves a node's
    // text.
    void content(const std::string& node, const std::string& text) {
        exec("UPDATE nodes SET content = ?1 WHERE id = ?2", text, node);
    }
    // The text quoted in the error is the reply after its code fence marks were cleaned off, so
    // callers pass that form and not the raw reply.
    std::string parse_error(const std::string& reason, const std::string& cleaned) {
        return "Failed to parse AI response: " + reason + ". Response: " + cleaned;
    }

    std::string mara, jon;
};

struct CommandCall {
    const char* name;
    json::ordered args;
};

// One call for each generator or checker, with arguments that are complete, so that a failure can
// only come from the provider. The last two work on plain text and take no book. A new command
// should be added here to get the shared provider checks.
std::vector<CommandCall> every_command(const std::string& book) {
    return {
        {"ai_generate_character_profile", {{"bookId", book}, {"description", "a smuggler"}}},
        {"ai_generate_lore", {{"bookId", book}, {"prompt", "the lighthouse"}}},
        {"ai_generate_timeline", {{"bookId", book}}},
        {"ai_analyze_timeline_consistency", {{"bookId", book}}},
        {"ai_suggest_characters", {{"bookId", book}}},
        {"ai_suggest_timeline_events", {{"bookId", book}}},
        {"ai_suggest_research_topics", {{"bookId", book}}},
        {"ai_extract_entities", {{"text", "Mara met Jon."}}},
        {"ai_test_language", {{"language", "French"}}},
    };
}

TEST_F(GeneratorCommands, EveryCommandNeedsAReadableProviderBeforeAnyRequest) {
    const auto book = story_book();
    // First stage: no settings are stored at all.
    for (const auto& c : every_command(book))
        EXPECT_EQ(error(c.name, c.args), "No LLM provider configured. Please configure in settings.") << c.name;
    // Second stage: a settings row exists but names an unknown type. It is inserted with SQL so
    // that the bad value reaches the commands without going through the settings command.
    exec("INSERT INTO llm_settings (id, provider_type, config) VALUES (1, 'x', '{\"type\":\"Nope\"}')");
    for (const auto& c : every_command(book))
        EXPECT_TRUE(error(c.name, c.args).starts_with("Invalid provider config: unknown variant `Nope`")) << c.name;
    // Both stages must fail before anything is sent, for all nine commands.
    EXPECT_TRUE(ollama.requests().empty());
}

TEST_F(GeneratorCommands, GenerationFailuresPassThrough) {
    const auto book = story_book();
    // Nothing is expected to listen on port 1, so the connection fails quickly.
    use_provider({{"type", "Ollama"}, {"base_url", "http://127.0.0.1:1"}, {"model", "m"}});
    // The wording depends on the network layer, so only the presence of an error is checked. It
    // covers the suggestion commands too: they turn an unreadable reply into an empty list, but
    // not a failed request.
    for (const auto& c : every_command(book))
        EXPECT_FALSE(error(c.name, c.args).empty()) << c.name;
}

TEST_F(GeneratorCommands, CharacterProfile) {
    const auto book = story_book();
    use_ollama();
    // Holds a role that the result does not have. Fields the profile does not know are ignored,
    // not refused.
    const std::string profile =
        R"({"name":"Ada","role":"r","personality":"p","goals":"g","appearance":"a","allies":"al","enemies":"e"})";
    const json::ordered args = {{"bookId", book}, {"description", "a smuggler"}};
    const std::string first =
        R"({"name":"Ada","personality":"p","goals":"g","appearance":"a","allies":"al","enemies":"e"})";

    // The second entry lacks most fields, and that spoils the whole list even though the first
    // entry is complete.
    reply("```json\n[" + profile + R"(,{"name":"Bo"}])" + "\n```");
    // The error does not mention the incomplete entry. It describes the list read as a single
    // profile, where a string was expected at column 2 and an object was found.
    EXPECT_EQ(
        error("ai_generate_character_profile", args),
        parse_error("invalid type: map, expected a string at line 1 column 2", "[" + profile + R"(,{"name":"Bo"}])"));
    expect_golden("profile_creator", last_prompt());

    // A list of complete profiles is accepted, but one profile comes back, not a list.
    reply("```json\n[" + profile + "," + profile + "]\n```");
    EXPECT_EQ(ok("ai_generate_character_profile", args).dump(), first);
    reply(profile);
    EXPECT_EQ(ok("ai_generate_character_profile", args).dump(), first);
    // An empty list is readable but useless, so it gets a message of its own and not a parse
    // error.
    reply(" [] ");
    EXPECT_EQ(error("ai_generate_character_profile", args), "AI returned empty list of profiles");
    reply(R"({"name":"Ada","personality":"p","goals":"g","appearance":"a","enemies":"e"})");
    // Column 75 is the closing brace, the point where the object ends without the field. The role
    // is absent too and is not complained about, so it is not required.
    EXPECT_EQ(error("ai_generate_character_profile", args),
              parse_error("missing field `allies` at line 1 column 75",
                          R"({"name":"Ada","personality":"p","goals":"g","appearance":"a","enemies":"e"})"));
    // Cleaning works on the ends of the reply only. The closing fence is removed, but the opening
    // one stays because a sentence stands before it, and parsing then fails on the "H".
    reply("Here you go:\n```json\n" + profile + "\n```");
    EXPECT_EQ(error("ai_generate_character_profile", args),
              parse_error("invalid type: character `H`, expected struct GeneratedCharacterProfile at line 1 column 1",
                          "Here you go:\n```json\n" + profile));
    EXPECT_EQ(error("ai_generate_character_profile", {{"bookId", " "}, {"description", "x"}}),
              "Validation Error: book_id cannot be empty");
}

TEST_F(GeneratorCommands, Lore) {
    const auto book = story_book();
    use_ollama();
    const json::ordered args = {{"bookId", book}, {"prompt", "the lighthouse"}};
    // The unknown "extra" field is dropped, and the fence around the object is removed before
    // parsing.
    reply("```json\n{\"title\":\"Beacon\",\"type\":\"Place\",\"details\":\"d\",\"extra\":[1]}\n```");
    EXPECT_EQ(ok("ai_generate_lore", args).dump(), R"({"title":"Beacon","type":"Place","details":"d"})");
    expect_golden("world_builder", last_prompt());
    // Lore accepts a single object only. A list with one complete entry is refused here, although
    // the character profile command would take the first.
    reply(R"([{"title":"Beacon","type":"Place","details":"d"}])");
    EXPECT_EQ(error("ai_generate_lore", args), parse_error("invalid type: map, expected a string at line 1 column 2",
                                                           R"([{"title":"Beacon","type":"Place","details":"d"}])"));
}

TEST_F(GeneratorCommands, TimelineIsStoredOnceWithDescriptionsAndPerspectives) {
    const auto book = story_book();
    // This stored event is what the first generated one must be recognised against, despite the
    // different letter case.
    with_conn(
        [&](auto& conn) { return database::operations::create_timeline_event(conn, book, "The Storm", "1901", 0); });
    use_ollama();
    // Four events, of which three are kept. "the storm" is already stored, but both Arrivals stay,
    // because they match only each other and neither was in the book beforehand. The characters
    // mix letter case, a repeated name, and a "Jo" that must not match "Jon" by its beginning.
    const std::string events = R"([
        {"title":"the storm","date":"1901"},
        {"title":"Arrival","date":"Spring","description":"Mara lands.","characters":[
            {"name":"MARA","awareness_level":"Present"},{"name":"mara","awareness_level":"unaware"},
            {"name":"Jo","awareness_level":"present"},{"name":"Jon","awareness_level":"learned_about"}]},
        {"title":"Arrival","date":"Spring","description":"Mara lands."},
        {"title":"Drownd Book", "characters":[]}
    ])";
    reply("```json\n" + events + "\n```");
    auto stored = ok("ai_generate_timeline", {{"bookId", book}});
    expect_golden("timeline_generator", last_prompt());
    ASSERT_EQ(stored.size(), 3u);
    for (const auto& event : stored) {
        // Generated events all get index -1, which places them ahead of the author's own event at
        // 0.
        EXPECT_EQ(event["order_index"], -1);
        EXPECT_EQ(event["book_id"], book);
    }
    EXPECT_EQ(stored[0]["title"], "Arrival");
    EXPECT_EQ(stored[0]["description"], "Mara lands.");
    EXPECT_EQ(stored[0]["date"], "Spring");
    EXPECT_EQ(stored[1]["title"], "Arrival");
    // A missing description stays null and is not stored as an empty string.
    EXPECT_TRUE(stored[2]["description"].is_null());

    auto listed = ok("get_timeline_events", {{"bookId", book}});
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0]["id"], stored[0]["id"]); // order index -1 before 0
    EXPECT_EQ(listed[0]["description"], "Mara lands.");
    auto characters = with_conn([&](auto& conn) {
        return database::operations::get_event_characters(conn, stored[0]["id"].get<std::string>());
    });
    ASSERT_TRUE(characters);
    ASSERT_EQ(characters->size(), 2u); // "Jo" matches nothing, the second Mara is refused
    EXPECT_EQ((*characters)[0].character_id, jon);
    EXPECT_EQ((*characters)[0].awareness_level, "learned_about");
    EXPECT_EQ((*characters)[1].character_id, mara);
    // The first mention of Mara wins, so the later "unaware" does not replace it. The level is
    // stored with the capital letter the model used.
    EXPECT_EQ((*characters)[1].awareness_level, "Present");

    // The same reply again adds nothing, since all of its titles are now in the book. This makes
    // it harmless to run the command twice.
    EXPECT_EQ(ok("ai_generate_timeline", {{"bookId", book}}).dump(), "[]");
    EXPECT_EQ(ok("get_timeline_events", {{"bookId", book}}).size(), 4u);

    // An introduction before the fence is an error here, whereas the suggestion commands look for
    // the list inside the text.
    reply("Here are the events:\n```json\n[]\n```");
    EXPECT_EQ(error("ai_generate_timeline", {{"bookId", book}}),
              parse_error("invalid type: character `H`, expected a sequence at line 1 column 1",
                          "Here are the events:\n```json\n[]"));
}

TEST_F(GeneratorCommands, ATimelineReplyOfAnySizeAddsABoundedNumberOfShortEvents) {
    const auto book = story_book();
    // Stored events with long titles of their own: every title test of a generated event meets them.
    for (int i = 0; i < 50; ++i)
        with_conn([&](auto& conn) {
            // Each title is one letter repeated, from "a" to "t", so none resembles the generated
            // titles filled with "z".
            return database::operations::create_timeline_event(conn, book, std::string(2000, 'a' + i % 20),
                                                               std::nullopt, i);
        });
    use_ollama();
    // About 400 KB: 2,000 events of 200-character titles, the first naming its characters 150 times.
    json::ordered events = json::ordered::array();
    // The filler shrinks as the number grows, so each title has exactly 200 characters: for 7 that
    // is one digit, a dash and 198 letters.
    for (int i = 0; i < 2000; ++i)
        events.push_back({{"title", std::to_string(i) + "-" + std::string(199 - std::to_string(i).size(), 'z')}});
    events[0]["characters"] = json::ordered::array();
    // Odd numbers name Mara and even ones Jon, which makes 75 mentions of each.
    for (int c = 0; c < 150; ++c)
        events[0]["characters"].push_back({{"name", c % 2 ? "Mara" : "Jon"}, {"awareness_level", "present"}});
    reply(events.dump());

    auto stored = ok("ai_generate_timeline", {{"bookId", book}});
    // The surplus is cut off without an error, and the events that fit are stored.
    ASSERT_EQ(stored.size(), assistant::max_events_per_reply);
    // Titles are shortened, not refused. "0-" takes two of the allowed characters, so the filler
    // gets the rest.
    EXPECT_EQ(stored[0]["title"], "0-" + std::string(assistant::max_title_characters - 2, 'z'));
    EXPECT_EQ(stored.back()["title"].get<std::string>().size(), assistant::max_title_characters);
    EXPECT_EQ(ok("get_timeline_events", {{"bookId", book}}).size(), 50u + assistant::max_events_per_reply);
    auto characters = with_conn([&](auto& conn) {
        return database::operations::get_event_characters(conn, stored[0]["id"].get<std::string>());
    });
    ASSERT_TRUE(characters);
    // The 150 mentions come down to one link per character.
    EXPECT_EQ(characters->size(), 2u);
}

TEST_F(GeneratorCommands, ConsistencyCheckInTheBooksLanguage) {
    const auto book = story_book();
    use_ollama();
    reply("```json\n[{\"issue_type\":\"Inconsistency\",\"description\":\"d\",\"suggestion\":\"s\",\"severity\":"
          "\"High\"}]\n```");
    // The fields come back in a fixed order, so the whole text can be compared.
    EXPECT_EQ(ok("ai_analyze_timeline_consistency", {{"bookId", book}}).dump(),
              R"([{"issue_type":"Inconsistency","description":"d","suggestion":"s","severity":"High"}])");
    expect_golden("continuity_checker", last_prompt());

    // The spaces around the language are deliberate. The prompt check below expects them
    // unchanged, so the value is neither trimmed when stored nor when inserted.
    ok("update_book_metadata", {{"bookId", book}, {"title", "The Keeper"}, {"language", " Français "}});
    reply("[]");
    // An empty list is a proper result here, meaning no issues were found.
    EXPECT_EQ(ok("ai_analyze_timeline_consistency", {{"bookId", book}}).dump(), "[]");
    EXPECT_NE(last_prompt().find("written in  Français . Ensure your analysis and response are also in  Français ."),
              std::string::npos);

    reply(R"([{"issue_type":"a","description":"b","suggestion":"c","severity":3}])");
    // Column 66 is the number 3 itself. A number is not converted to text, and one wrong field
    // rejects the whole reply.
    EXPECT_EQ(error("ai_analyze_timeline_consistency", {{"bookId", book}}),
              parse_error("invalid type: integer `3`, expected a string at line 1 column 66",
                          R"([{"issue_type":"a","description":"b","suggestion":"c","severity":3}])"));

    // Forgets the requests made above, so the check at the end counts only the next call.
    ollama.clear_requests();
    // An unknown book has no text, so the command stops before it asks the model.
    EXPECT_EQ(error("ai_analyze_timeline_consistency", {{"bookId", "no such book"}}),
              "No content found in the story to analyze.");
    EXPECT_TRUE(ollama.requests().empty());
}

TEST_F(GeneratorCommands, SuggestedCharactersLeaveOutTheCast) {
    const auto book = story_book();
    use_ollama();
    // Builds a complete suggestion. Its "type" field is extra and must not appear in the result.
    auto suggestion = [](const std::string& name) {
        return R"({"type":"character_suggestion","name":")" + name +
               R"(","role":"r","description":"d","personality":"p","goals":"g","appearance":"a","allies":"al","enemies":"e"})";
    };
    // The list sits between two sentences and is still found. "mARA" is left out because the cast
    // is compared without regard to letter case, so Old Tom alone remains.
    reply("Sure! [" + suggestion("mARA") + "," + suggestion("Old Tom") + "] Hope this helps.");
    auto suggested = ok("ai_suggest_characters", {{"bookId", book}});
    expect_golden("character_suggester", last_prompt());
    ASSERT_EQ(suggested.size(), 1u);
    EXPECT_EQ(
        suggested[0].dump(),
        R"({"name":"Old Tom","role":"r","description":"d","personality":"p","goals":"g","appearance":"a","allies":"al","enemies":"e"})");

    // All five replies give an empty list and no error: an incomplete entry that takes the
    // complete one down with it, brackets in the wrong order, no brackets, 100,000 nested openings
    // that the parser must survive, and an empty reply.
    for (const std::string unreadable : {"[" + suggestion("X") + R"(,{"name":"Y"}])", std::string("] no [ array"),
                                         std::string("no brackets"), std::string(100000, '['), std::string()}) {
        reply(unreadable);
        EXPECT_EQ(ok("ai_suggest_characters", {{"bookId", book}}).dump(), "[]");
    }
}

TEST_F(GeneratorCommands, SuggestedEventsAndTopics) {
    const auto book = story_book();
    use_ollama();
    // Events are read leniently, entry by entry, unlike suggested characters. A plain string
    // becomes an "Untitled" event, a numeric date becomes null, and a numeric name becomes
    // "Unknown" with the level "unaware".
    reply(R"(Events: ["a string", {"title":"T","date":5,"characters":[{"name":7}]}] done)");
    EXPECT_EQ(
        ok("ai_suggest_timeline_events", {{"bookId", book}}).dump(),
        R"([{"title":"Untitled","date":null,"description":null,"characters":null},)"
        R"({"title":"T","date":null,"description":null,"characters":[{"name":"Unknown","awareness_level":"unaware"}]}])");
    // The brackets are there but what is between them is not JSON, so the result is empty and not
    // an error.
    reply("[ not json ]");
    EXPECT_EQ(ok("ai_suggest_timeline_events", {{"bookId", book}}).dump(), "[]");
    // A single object is not treated as a list with one entry.
    reply(R"({"title":"an object, not a list"})");
    EXPECT_EQ(ok("ai_suggest_timeline_events", {{"bookId", book}}).dump(), "[]");

    reply(R"(```json
[{"title":"Lighthouses","query":"How were lamps lit in 1900?","reason":"setting"}]
```)");
    EXPECT_EQ(ok("ai_suggest_research_topics", {{"bookId", book}}).dump(),
              R"([{"title":"Lighthouses","query":"How were lamps lit in 1900?","reason":"setting"}])");
    expect_golden("topic_suggester", last_prompt());
}

TEST_F(GeneratorCommands, EntitiesAndLanguage) {
    use_ollama();
    // A fence without a language mark is removed as well.
    reply("```\n[{\"name\":\"Mara\",\"type\":\"Character\",\"context\":\"arrives\"}]\n```");
    EXPECT_EQ(ok("ai_extract_entities", {{"text", "Mara met Jon."}}).dump(),
              R"([{"name":"Mara","type":"Character","context":"arrives"}])");
    expect_golden("entity_extractor", last_prompt());
    // Extraction is strict: a sentence before the list is an error, even though the list itself
    // would be valid.
    reply("These are the entities: []");
    EXPECT_EQ(error("ai_extract_entities", {{"text", ""}}),
              parse_error("invalid type: character `T`, expected a sequence at line 1 column 1",
                          "These are the entities: []"));
    // An empty text is not refused. The request is made, with nothing between the tags.
    EXPECT_NE(last_prompt().find("<text_to_analyze>\n\n</text_to_analyze>"), std::string::npos);

    // The reply is returned exactly as it came, with its outer spaces and the newline, because
    // nothing is parsed.
    reply("  Bonjour !\n");
    EXPECT_EQ(ok("ai_test_language", {{"language", "French"}}), "  Bonjour !\n");
    expect_golden("language_tester", last_prompt());
    reply("ok");
    EXPECT_EQ(ok("ai_test_language", {{"language", ""}}), "ok");
    // An empty language is accepted and leaves gaps in the sentence where its name would stand.
    EXPECT_NE(last_prompt().find("you can speak  in , written entirely in ."), std::string::npos);
}

} // namespace
} // namespace velmora::testing
