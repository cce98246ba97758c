/*
 * Checks what the context builder gathers for four kinds of prompt (continue writing, editor,
 * rewrite and character) and how that data is rendered as text. Tests fill a real database through
 * the fixture's helpers, call a build method, then inspect the returned data or pass it to
 * format_context. The embedder records the texts it is given, so its list shows which search query
 * a build made, or that it made none. Poisoning the lock has to come after the setup, because the
 * helpers take that same lock.
 */
#include "assistant/agent.hpp"
#include "common/uuid.hpp"
#include "context_fixture.hpp"

#include <chrono>
#include <future>

namespace velmora::assistant {
namespace {

using ContextBuilderTest = AssistantFixture;

// The context builder puts "DB lock error: " before the lock's own message. The conversation
// commands report the same failure without that prefix.
const std::string poisoned = "DB lock error: poisoned lock: another task failed inside";

// The lock is poisoned first so that the order of work shows. A build that touched the database
// before checking the id would return the lock's message instead of the validation one.
TEST_F(ContextBuilderTest, BlankBookIdFailsBeforeAnyQuery) {
    poison_lock();
    // The last id ends in an ideographic space (U+3000), so the blank check has to know Unicode
    // white space and not just the ASCII kind.
    for (const char* id : {"", "   ", "\t\n\u3000"}) {
        EXPECT_EQ(
            builder.build_for_continue_writing(id, "n", "before", "", "prev", StoryText::Included).error().message,
            "Validation Error: book_id cannot be empty");
        EXPECT_EQ(builder.build_for_editor(id, "n", "before", "", std::nullopt).error().message,
                  "Validation Error: book_id cannot be empty");
        // The rewrite has its own wording, with "for context building" at the end, so the three
        // messages cannot be folded into one constant.
        EXPECT_EQ(builder.build_for_rewrite(id, "n", "before", "after").error().message,
                  "Validation Error: book_id cannot be empty for context building");
        // The character form checks nothing and meets the poisoned lock.
        EXPECT_EQ(builder.build_for_character(id, std::nullopt).error().message, poisoned);
    }
    // None of the twelve failed builds got as far as embedding a query.
    EXPECT_TRUE(embedder.texts().empty());
}

TEST_F(ContextBuilderTest, PoisonedLockFailsEveryGathering) {
    // The book is made before the lock is poisoned, since new_book needs a working lock.
    const auto book = new_book("Keeper");
    poison_lock();
    // A lock failure while gathering is returned to the caller by each of these builds. That
    // differs from a failed passage search, which only the rewrite reports.
    EXPECT_EQ(builder.build_for_continue_writing(book, "n", "b", "", std::nullopt, StoryText::Omitted).error().message,
              poisoned);
    EXPECT_EQ(builder.build_for_rewrite(book, "n", "b", "a").error().message, poisoned);
    EXPECT_EQ(builder.build_for_character(book, std::string("c")).error().message, poisoned);
    // The texts given here are not blank, so an empty list means the gathering failed before the
    // search began.
    EXPECT_TRUE(embedder.texts().empty());
}

TEST_F(ContextBuilderTest, ConstraintsComeFromTheNodeEvenWhenEmptyElseTheBook) {
    const auto book = new_book("Keeper");
    // These book values are the fallback. They must differ from the chapter's own so that each
    // expectation shows which source won.
    set_book(book, {.title = "Keeper", .project_type = "fiction", .point_of_view = "Third Person", .tense = "Past"});
    const auto chapter = new_node(book, "chapter", "One", 0, "<p>x</p>", "  Keep it dark.  ");
    const auto bare = new_node(book, "chapter", "Two", 1);
    // The empty point of view is a stored value, not a missing one. It has to win over the book's
    // "Third Person", so a check for emptiness in place of a check for presence would break the
    // first case.
    db([&](auto& conn) { return database::operations::update_node_metadata(conn, chapter, "", "Present"); });

    struct Case {
        std::string node;
        OptText pov, tense, notes;
    };
    // The second node exists but sets nothing of its own, and the third does not exist. Both end
    // with the book's point of view and tense and with no notes, so an unknown node is not an
    // error.
    for (const auto& c : {Case{chapter, "", "Present", "  Keep it dark.  "}, Case{bare, "Third Person", "Past", {}},
                          Case{"no-such-node", "Third Person", "Past", {}}}) {
        // Editor and rewrite contexts must follow the same rule, so both are held to the same
        // expectations.
        for (auto context : {builder.build_for_editor(book, c.node, "", "", std::nullopt),
                             builder.build_for_rewrite(book, c.node, "", "")}) {
            ASSERT_TRUE(context) << context.error().message;
            EXPECT_EQ(context->point_of_view, c.pov) << c.node;
            EXPECT_EQ(context->tense, c.tense) << c.node;
            // Notes come only from the node and keep their outer spaces at this stage.
            EXPECT_EQ(context->chapter_notes, c.notes) << c.node;
            // An empty text stays set as "" and does not become an absent value. Rendering depends
            // on this, because a set text gets its tags even when empty.
            EXPECT_EQ(context->text_before, "");
            EXPECT_EQ(context->text_after, "");
        }
    }
    // Without a book or node nothing constrains the writing.
    auto none = builder.build_for_editor(new_uuid_v4(), "nothing", "", "", std::nullopt);
    // An unknown book gives a successful result with nothing in it, not a failure.
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->book || none->point_of_view || none->tense || none->chapter_notes);
    // The heading is followed directly by the closing row of hashes, so no constraint line stands
    // between them.
    EXPECT_TRUE(builder.format_context(*none).starts_with("### MANDATORY WRITING CONSTRAINTS ###\n#####"));
}

// Nodes are sorted by order index first, and chapters go before scenes only where the index is
// equal. Harbour (a scene) and Storm (a chapter) both have index 1, so Storm comes first although
// Harbour was created earlier.
TEST_F(ContextBuilderTest, FullStoryTextStopsAtTheCurrentNodeWithChaptersBeforeScenes) {
    const auto book = new_book("Keeper");
    new_node(book, "scene", "Harbour", 1, "<p>scene one</p>");
    new_node(book, "chapter", "Arrival", 0, "<p>one</p>");
    new_node(book, "chapter", "Storm", 1, "");
    new_node(book, "chapter", "Unwritten", 1);
    new_node(book, "note", "Research", 1, "<p>never in the story</p>");
    const auto current = new_node(book, "chapter", "Wreck", 2, "<p>current</p>");
    new_node(book, "chapter", "After", 3, "<p>later</p>");
    const auto note = new_node(book, "note", "Ideas", 9, "<p>n</p>");

    // Storm has empty content and keeps its heading with an empty body, while Unwritten has no
    // content at all and is left out. The research note is missing because notes are no part of
    // the story. Scenes get the "Chapter" label too, as Harbour shows.
    const std::string before_current =
        "\n\n### Chapter: Arrival ###\n<p>one</p>\n\n### Chapter: Storm ###\n\n\n### Chapter: Harbour ###\n<p>scene "
        "one</p>";
    const std::string everything = before_current + "\n\n### Chapter: Wreck ###\n<p>current</p>\n\n### Chapter: "
                                                    "After ###\n<p>later</p>";
    // Created last but with index -1, so it leads the story. The two strings above do not hold it,
    // which is why the cases put its section in front.
    const auto first = new_node(book, "scene", "Prologue", -1, "<p>p</p>");
    struct Case {
        std::string node;
        std::string expected;
    };
    // The current node's own text is never part of the result: Wreck gets what precedes it, and
    // the first node gets "". An unknown node also gets "", not the whole story. The note at index
    // 9 gets all of the written chapters and scenes.
    for (const auto& c :
         {Case{current, "\n\n### Chapter: Prologue ###\n<p>p</p>" + before_current}, Case{first, ""},
          Case{"no-such-node", ""}, Case{note, "\n\n### Chapter: Prologue ###\n<p>p</p>" + everything}}) {
        auto context = builder.build_for_continue_writing(book, c.node, "", "", std::nullopt, StoryText::Included);
        ASSERT_TRUE(context);
        EXPECT_EQ(context->full_story_text, c.expected) << c.node;
    }
    // When the story text is omitted the field stays unset, which differs from the "" of a node
    // with nothing before it.
    auto without = builder.build_for_continue_writing(book, current, "", "", std::nullopt, StoryText::Omitted);
    EXPECT_FALSE(without->full_story_text.has_value());
}

TEST_F(ContextBuilderTest, PassageLimitsAndQueries) {
    const auto book = new_book("Keeper");
    const auto mara = new_character(book, "Mara", "calm", "escape");
    // Twelve passages are more than the largest limit of ten, so each count below is the builder's
    // limit and not the size of the supply.
    add_passages(book, 12);

    auto full = builder.build_for_continue_writing(book, "n", "the tide", "", "last chapter", StoryText::Included);
    auto editor = builder.build_for_editor(book, "n", "the tide", "after", std::nullopt);
    auto rewrite = builder.build_for_rewrite(book, "n", "the tide", "rose");
    auto character = builder.build_for_character(book, mara);
    ASSERT_TRUE(full && editor && rewrite && character);
    // The limits are 5 for continuing, 10 for the editor, 3 for a rewrite and 5 for a character.
    EXPECT_EQ(full->relevant_chunks.size(), 5u);
    EXPECT_EQ(editor->relevant_chunks.size(), 10u);
    EXPECT_EQ(rewrite->relevant_chunks.size(), 3u);
    EXPECT_EQ(character->relevant_chunks.size(), 5u);
    // The list follows the order of the four calls. Continuing and the editor join the previous
    // context and the text before with a space, and the space stays when there is no previous
    // context, hence " the tide". The editor's "after" is not searched for, whereas the rewrite
    // joins the texts on both sides of the passage.
    EXPECT_EQ(embedder.texts(),
              (std::vector<std::string>{"last chapter the tide", " the tide", "the tide rose", "scenes with Mara"}));

    // Ten passages are numbered 1 to 10, nearest first, as the store returned them.
    const std::string rendered = builder.format_context(*editor);
    // The expected block is built from the chunks in the order they were returned, so the test
    // checks numbering and layout without relying on which passage is nearest.
    std::string numbered = "Relevant context from the story:\n";
    for (std::size_t index = 0; index < editor->relevant_chunks.size(); ++index)
        numbered += std::to_string(index + 1) + ". " + editor->relevant_chunks[index] + "\n";
    // The extra newline requires a blank line right after the tenth entry.
    EXPECT_NE(rendered.find(numbered + "\n"), std::string::npos);
}

TEST_F(ContextBuilderTest, BlankQueriesEmbedNothing) {
    const auto book = new_book("Keeper");
    add_passages(book, 3);
    // The text after is "after", yet nothing is embedded, because the query for continuing uses
    // only the previous context and the text before.
    auto continued = builder.build_for_continue_writing(book, "n", " \n", "after", std::nullopt, StoryText::Omitted);
    // A book id that is no UUID never reaches the store when there is nothing to search for.
    auto rewrite = builder.build_for_rewrite("not-a-uuid", "n", "  ", "\t");
    // An unknown character has no name to search with, so the search is skipped and the build
    // still succeeds.
    auto character = builder.build_for_character(book, std::string("no-such-character"));
    ASSERT_TRUE(continued && rewrite && character);
    EXPECT_TRUE(continued->relevant_chunks.empty() && rewrite->relevant_chunks.empty() &&
                character->relevant_chunks.empty());
    EXPECT_TRUE(embedder.texts().empty());
    // Without passages the heading is left out too.
    EXPECT_EQ(builder.format_context(*continued).find("Relevant context"), std::string::npos);
}

TEST_F(ContextBuilderTest, SearchFailuresAreSwallowedExceptByTheRewrite) {
    const auto book = new_book("Keeper");
    const auto mara = new_character(book, "Mara", std::nullopt, std::nullopt);
    // Passages exist for this book, so the empty chunk lists further down come from the failing
    // embedder and not from an empty store.
    add_passages(book, 3);
    // A book id that is no UUID fails the vector search.
    auto editor = builder.build_for_editor("not-a-uuid", "n", "text", "", std::nullopt);
    // The editor goes on without passages when its search fails. The rewrite, given the same id,
    // returns the error.
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->relevant_chunks.empty());
    EXPECT_EQ(builder.build_for_rewrite("not-a-uuid", "n", "text", "").error().message,
              "Validation Error: book_id must be a valid UUID");

    // From here on each embedding call fails, which moves the fault from the store to the model.
    embedder.fail_with("model exploded");
    auto continued = builder.build_for_continue_writing(book, "n", "text", "", std::nullopt, StoryText::Included);
    auto character = builder.build_for_character(book, mara);
    ASSERT_TRUE(continued && character);
    EXPECT_TRUE(continued->relevant_chunks.empty() && character->relevant_chunks.empty());
    EXPECT_EQ(builder.build_for_rewrite(book, "n", "text", "").error().message, "model exploded");
}

// The limit counts bytes while the cut respects letters, so a query can end up slightly shorter
// than 1000 bytes but never longer.
TEST_F(ContextBuilderTest, RewriteQueryKeepsAtMostTheLast1000BytesOnACharacterBoundary) {
    const auto book = new_book("Keeper");
    const std::string e_acute = "\u00e9"; // two bytes
    std::string accents;
    for (int i = 0; i < 600; ++i)
        accents += e_acute;
    struct Case {
        const char* name;
        std::string before, after, query;
    };
    // The query is the text before, a space and the text after, cut from the front. 499 + 1 + 500
    // bytes fit exactly, and 500 + 1 + 500 lose one "b". For the accents, 1200 + 1 bytes put the
    // cut at byte 201, the second half of a letter, so the tail starts at byte 202 and keeps 998 +
    // 1 bytes. In the last case 1507 bytes shrink to 1000, all from the text after.
    const Case cases[] = {
        {"exactly 1000 bytes stay whole", std::string(499, 'b'), std::string(500, 'a'),
         std::string(499, 'b') + " " + std::string(500, 'a')},
        {"1001 bytes lose the first", std::string(500, 'b'), std::string(500, 'a'),
         std::string(499, 'b') + " " + std::string(500, 'a')},
        // 1201 bytes: the cut falls inside a two-byte letter, so that letter goes too (999 bytes).
        {"cut inside a letter moves to the next", accents, "", accents.substr(202) + " "},
        {"a long text after alone", "before", std::string(1500, 'a'), std::string(1000, 'a')},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(builder.build_for_rewrite(book, "n", c.before, c.after)) << c.name;
        // The recorder keeps all earlier queries, so only the last entry belongs to this case.
        EXPECT_EQ(embedder.texts().back(), c.query) << c.name;
        EXPECT_LE(embedder.texts().back().size(), 1000u);
    }
    // The last byte is the second half of the accented letter. One byte cannot hold the letter, so
    // nothing is left, while two bytes hold it whole.
    EXPECT_EQ(utf8_tail("ab\u00e9", 1), "");
    EXPECT_EQ(utf8_tail("ab\u00e9", 2), "\u00e9");
}

TEST_F(ContextBuilderTest, CharacterContextHoldsWhatTheCharacterKnows) {
    const auto book = new_book("Keeper");
    const auto mara = new_character(book, "Mara", "calm", "escape", 0);
    new_node(book, "character", "Profileless", 1);
    const auto storm = new_event(book, "Storm", "1901", 0);
    const auto wreck = new_event(book, "Wreck", std::nullopt, 1);
    // Mara is linked to Wreck only. Storm stays unlinked so that it can show up in the book's
    // timeline but not in hers.
    db([&](auto& conn) {
        return database::operations::create_character_event_perspective(conn, mara, wreck, "present", std::nullopt, 0);
    });

    // Only the image is set here. The "calm" read back below shows that the update leaves alone
    // the fields it is not given.
    database::CharacterProfile portrait{.node_id = mara, .image_data = std::vector<std::uint8_t>(1000, 7)};
    db([&](auto& conn) { return database::operations::update_character_profile(conn, portrait); });

    auto known = builder.build_for_character(book, mara);
    // Without a character the timeline is the whole book's, in order, so Storm with index 0 comes
    // first.
    auto whole = builder.build_for_character(book, std::nullopt);
    ASSERT_TRUE(known && whole);
    ASSERT_EQ(known->characters.size(), 1u);
    EXPECT_EQ(known->characters[0].node_id, mara);
    EXPECT_EQ(known->characters[0].personality, "calm");
    // Prompts carry the profile's texts; the portrait's bytes stay in the database.
    EXPECT_FALSE(known->characters[0].image_data.has_value());
    ASSERT_EQ(known->timeline.size(), 1u);
    EXPECT_EQ(known->timeline[0].id, wreck);
    ASSERT_EQ(whole->timeline.size(), 2u);
    EXPECT_EQ(whole->timeline[0].id, storm);
    // A character context has no place in the text, so the fields about the writing position must
    // stay unset, not become empty strings.
    EXPECT_FALSE(known->text_before || known->text_after || known->point_of_view || known->previous_context);
    ASSERT_TRUE(known->book);
    EXPECT_EQ(known->book->title, "Keeper");
}

TEST_F(ContextBuilderTest, RenderingSections) {
    ContextData empty;
    // The closing row has 37 hashes, the same length as the heading line above it. It is written
    // even when there are no constraints.
    EXPECT_EQ(builder.format_context(empty), "### MANDATORY WRITING CONSTRAINTS ###\n" + std::string(37, '#') + "\n\n");

    // Blank notes are left out, notes with text keep their spaces; empty texts still give their tags.
    ContextData texts{.point_of_view = "", .text_before = "", .text_after = "", .chapter_notes = " \n "};
    // A point of view set to "" still writes its sentence, with nothing between "in" and the full
    // stop. Presence decides here, unlike the notes, where blank text counts as none.
    EXPECT_EQ(builder.format_context(texts), "### MANDATORY WRITING CONSTRAINTS ###\nPOINT OF VIEW: You MUST write in "
                                             ".\n" +
                                                 std::string(37, '#') +
                                                 "\n\n<story_so_far>\n\n</story_so_far>\n\n<upcoming_plot_point>\n\n</"
                                                 "upcoming_plot_point>\n\n");
    texts.chapter_notes = " a ";
    EXPECT_NE(builder.format_context(texts).find(
                  "### AUTHOR NOTES FOR THIS CHAPTER ###\nThese are specific notes/instructions from the author. You "
                  "MUST follow them.\n a \n### END AUTHOR NOTES FOR THIS CHAPTER ###\n\n"),
              std::string::npos);

    // Only the exact "non-fiction" picks the project labels.
    for (const char* type : {"Non-Fiction", "non-fiction ", "fiction"}) {
        // The comparison is exact: a capital letter or a trailing space is enough to fall back to
        // the "Book" label.
        ContextData other{.book = database::Book{.title = "T", .project_type = type}};
        EXPECT_TRUE(builder.format_context(other).starts_with("Book: T\n\n")) << type;
    }
    ContextData project{.book = database::Book{.title = "T", .project_type = "non-fiction"}};
    EXPECT_TRUE(builder.format_context(project).starts_with("Project: T\n\n"));
}

TEST_F(ContextBuilderTest, CharacterNamesAreReadWhenRendering) {
    const auto book = new_book("Keeper");
    // An empty personality is a set value and gets its line, while the absent goals get none. Jon
    // has the reverse, goals without a personality.
    const auto mara = new_character(book, "Mara", "", std::nullopt);
    const auto jon = new_character(book, "Jon", std::nullopt, "the lamp", 1);
    auto context = builder.build_for_editor(book, "n", "", "", std::nullopt);
    ASSERT_TRUE(context);
    EXPECT_NE(builder.format_context(*context).find(
                  "Characters:\n- Character: Mara\n  Personality: \n- Character: Jon\n  Goals: the lamp\n\n"),
              std::string::npos);

    // The context was built before this deletion and still lists Mara. She drops out of the output
    // because rendering looks her name up again and finds no node.
    db([&](auto& conn) { return database::operations::delete_node(conn, mara); });
    EXPECT_NE(builder.format_context(*context).find("Characters:\n- Character: Jon\n  Goals: the lamp\n\n"),
              std::string::npos);
    // A poisoned lock costs the entries, not the rendering.
    poison_lock();
    // The heading stays with no entries beneath it, and the sections that need no lookup follow as
    // usual.
    EXPECT_NE(builder.format_context(*context).find(std::string(37, '#') + "\n\nCharacters:\n\n<story_so_far>"),
              std::string::npos);
}

} // namespace
} // namespace velmora::assistant
